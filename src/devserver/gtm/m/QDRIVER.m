QDRIVER ;Quillet test engine driver: runs the test tags named on standard input
 ; The first line read is a marker. Every answer starts with a line holding
 ; the marker and ends with a line holding the marker followed by ".", so
 ; nothing a test writes can pass for an answer; tests write to the null
 ; device anyway. Commands, one per line:
 ;   R label routine setup teardown
 ;     runs label^routine, with SETUP^routine before it when setup is 1 and
 ;     TEARDOWN^routine after it when teardown is 1. The answer is a line
 ;     "tests failures errors rows", then one line per row of three fields
 ;     (type, message, extra), each written as its length, ":" and its text.
 ;   Q
 ;     ends the process.
 ; The engine checks names before sending them; they are checked here again
 ; because they are used as entry references.
 N QDMARK,QDCMD
 S $ET="HALT"
 R QDMARK Q:$ZEOF
 O "/dev/null"
 U $P W QDMARK," ready",!
 F  U $P R QDCMD Q:$ZEOF  Q:QDCMD="Q"  D CMD(QDCMD)
 HALT
 ;
CMD(QDCMD) ;checks one command and runs it
 N QDL,QDR,QDS,QDT
 S QDL=$P(QDCMD," ",2),QDR=$P(QDCMD," ",3),QDS=$P(QDCMD," ",4),QDT=$P(QDCMD," ",5)
 I $P(QDCMD," ")'="R"!($L(QDCMD," ")'=5)!'$$LABEL(QDL)!'$$ROUTINE(QDR)!(QDS'?1(1"0",1"1"))!(QDT'?1(1"0",1"1")) D REFUSE Q
 D RUN(QDL,QDR,QDS,QDT)
 Q
 ;
REFUSE ;answers a command that is not well formed, running nothing
 N %QA
 S %QA("T")=0,%QA("F")=0,%QA("E")=0,%QA("R")=0
 D ROW^QASSERT("Error","The test engine refused a malformed command","")
 D ANSWER
 Q
 ;
LABEL(X) ;is X a label name?
 Q $L(X)<32&(X?1(1"%",1A).AN!(X?1.N))
 ;
ROUTINE(X) ;is X a routine name?
 Q $L(X)<32&(X?1(1"%",1A).AN)
 ;
RUN(QDL,QDR,QDS,QDT) ;runs one tag; locals the test leaves behind go with this frame
 N (QDMARK,QDL,QDR,QDS,QDT)
 N %QA
 S %QA("T")=0,%QA("F")=0,%QA("E")=0,%QA("R")=0
 U "/dev/null"
 D TRAPPED("LINK^QDRIVER("""_QDR_""")")
 I '$G(%QA("E")) D
 . I QDS D TRAPPED("SETUP^"_QDR) Q:$G(%QA("E"))
 . D TRAPPED(QDL_"^"_QDR)
 I QDT D TRAPPED("TEARDOWN^"_QDR)
 ; Whatever the test left open is not carried into the next one.
 I $TL TROLLBACK
 L
 D ANSWER
 Q
 ;
LINK(QDRTN) ;links a routine again when its source changed since it was compiled
 ZLINK $TR(QDRTN,"%","_")
 Q
 ;
TRAPPED(QDE) ;runs an entry; an M error in it becomes an error row
 ; The driver's own variables are hidden from the entry, so even an
 ; argumentless KILL in a test leaves them alone; what SETUP sets stays
 ; visible to the tag and to TEARDOWN.
 N QDMARK,QDL,QDR,QDS,QDT
 N $ET
 S $ET="D TRAP^QDRIVER ZG "_$ZL_":TRAPX^QDRIVER"
 D @QDE
TRAPX Q
 ;
TRAP ;
 N ZS
 S ZS=$ZS,$EC=""
 D ROW^QASSERT("Error",ZS,"")
 Q
 ;
ANSWER ;writes the counts and rows of %QA
 N I,T,M,X
 U $P
 ; A line break first: a test may have left a line unfinished.
 W !,QDMARK,!
 W +$G(%QA("T"))," ",+$G(%QA("F"))," ",+$G(%QA("E"))," ",+$G(%QA("R")),!
 F I=1:1:+$G(%QA("R")) D
 . S T=$G(%QA("R",I)),M=$G(%QA("R",I,"M")),X=$G(%QA("R",I,"X"))
 . W $L(T),":",T,$L(M),":",M,$L(X),":",X,!
 W QDMARK,".",!
 Q
