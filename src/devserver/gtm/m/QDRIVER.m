QDRIVER ;Quillet test engine driver: runs the test tags the engine names
 ; The engine speaks to the driver over two channels of its own, never over
 ; the principal device: that one reads from /dev/null (a test that reads
 ; it gets end of file at once) and the engine drops what is written to it.
 ;   /dev/fd/3  commands, one a line:
 ;                R label routine setup teardown relink
 ;                  runs label^routine, with SETUP^routine before it when
 ;                  setup is 1, TEARDOWN^routine after it when teardown is 1,
 ;                  after linking the routine again when relink is 1
 ;                Q
 ;                  ends the process
 ;   /dev/fd/4  records, one a line, "<$J> <kind>" and for P/F/E records
 ;              " " and two fields (message, extra), each written as its
 ;              length, ":" and its text:
 ;                S   the driver is ready
 ;                P   an assertion passed       F  one failed
 ;                E   an M error                D  the tag is over
 ;                C routine label offset count  lines the tag ran (coverage)
 ; A record is written the moment it happens, so what a tag recorded
 ; survives the process ending in the middle of it. Records of other
 ; processes (a test's JOB) carry their own $J and are not counted.
 ; With "coverage" on the command line, GT.M's line tracing runs and each
 ; tag's lines are sent after it.
 ; The engine checks names before sending them; they are checked here again
 ; because they are used as entry references.
 N QDCMD,QDEND,QDSAVE
 ; An error of the driver itself ends the process, which the engine reports;
 ; the next tag gets a fresh process.
 S $ET="D REC^QASSERT(""E"",""The test engine's driver failed: ""_$ZS,"""") HALT"
 O "/dev/null"
 O "/dev/fd/3":(READONLY)
 O "/dev/fd/4":(WRITEONLY:STREAM:NOWRAP)
 ZLINK "QASSERT"
 D SAVE
 I QDSAVE("COV")'="" K @QDSAVE("COV") VIEW "TRACE":1:QDSAVE("COV")
 D REC^QASSERT("S")
 F  D WAIT Q:$ZEOF  Q:QDCMD="Q"  S QDEND=0 D CMD(QDCMD) D DONE
 ; Tracing that is still on would be written to the database as M ends.
 I QDSAVE("COV")'="" VIEW "TRACE":0:QDSAVE("COV") K @QDSAVE("COV")
 HALT
 ;
WAIT ;reads the next command
 ; A client that runs tags back to back sends the next one within
 ; microseconds of the answer: the driver looks for it before it sleeps, so
 ; it need not be woken. A look lasts at most quillet_gtm_look microseconds
 ; (0 where the process has one CPU) and gives the CPU away between tries
 ; (HANG 0), so a program that shares the CPU still runs; after a wait
 ; longer than that, the next 16 commands are waited for without looking.
 N T
 U "/dev/fd/3"
 S T=$ZUT
 I QDSAVE("LOOK"),'QDSAVE("SKIP") F  R QDCMD:0 Q:$T!$ZEOF  Q:$ZUT-T>QDSAVE("LOOK")  H 0
 I '$T,'$ZEOF R QDCMD
 S QDSAVE("SKIP")=$S($ZUT-T>QDSAVE("LOOK"):16,QDSAVE("SKIP"):QDSAVE("SKIP")-1,1:0)
 Q
 ;
REGIONS ;writes each region of the global directory and its database file, a line each
 N R
 S R="" F  S R=$VIEW("GVNEXT",R) Q:R=""  W R," ",$VIEW("GVFILE",R),!
 Q
 ;
SAVE ;keeps what a tag may change, to put it back after each tag
 S QDSAVE("ZRO")=$ZRO,QDSAVE("GBLDIR")=$ZGBLDIR,QDSAVE("DIR")=$ZDIR
 S QDSAVE("COMPILE")=$ZCOMPILE,QDSAVE("DATEFORM")=$ZDATEFORM
 S QDSAVE("INTERRUPT")=$ZINTERRUPT,QDSAVE("MAXTPTIME")=$ZMAXTPTIME
 S QDSAVE("UNDEF")=$VIEW("UNDEF"),QDSAVE("LVNULLSUBS")=$VIEW("LVNULLSUBS")
 S QDSAVE("BOOLEAN")=$VIEW("FULL_BOOLEAN"),QDSAVE("PATCODE")=$VIEW("PATCODE")
 S QDSAVE("COV")=$S($ZCMDLINE["coverage":"^%QCOV("_$J_")",1:"")
 S QDSAVE("RO")=$ZTRNLNM("quillet_gtm_readonly")
 S QDSAVE("LOOK")=+$ZTRNLNM("quillet_gtm_look"),QDSAVE("SKIP")=0
 Q
 ;
CMD(QDCMD) ;checks one command and runs it
 N QDL,QDR,QDS,QDT,QDK
 S QDL=$P(QDCMD," ",2),QDR=$P(QDCMD," ",3),QDS=$P(QDCMD," ",4),QDT=$P(QDCMD," ",5),QDK=$P(QDCMD," ",6)
 I $P(QDCMD," ")'="R"!($L(QDCMD," ")'=6)!'$$LABEL(QDL)!'$$ROUTINE(QDR)!'$$FLAG(QDS)!'$$FLAG(QDT)!'$$FLAG(QDK) D REFUSE Q
 D RUN(QDL,QDR,QDS,QDT,QDK)
 Q
 ;
REFUSE ;answers a command that is not well formed, running nothing
 D REC^QASSERT("E","The test engine refused a malformed command","")
 S QDEND=1
 Q
 ;
LABEL(X) ;is X a label name?
 ; Patterns without alternatives: M matches those many times faster.
 Q $L(X)<32&$S(X?1.N:1,$E(X)="%":$E(X,2,31)?.AN,1:X?1A.AN)
 ;
ROUTINE(X) ;is X a routine name?
 Q $L(X)<32&$S($E(X)="%":$E(X,2,31)?.AN,1:X?1A.AN)
 ;
FLAG(X) ;is X 0 or 1?
 Q X="0"!(X="1")
 ;
RUN(QDL,QDR,QDS,QDT,QDK) ;runs one tag; locals it leaves behind go with this frame
 N (QDL,QDR,QDS,QDT,QDK,QDEND)
 ; A second trap under the tag's: a test that empties or replaces the
 ; tag's own trap still has its errors caught here.
 N $ET,$ZT
 S $ET="D TRAP^QDRIVER ZG "_$ZL_":RUNX^QDRIVER"
 U "/dev/null"
 I QDK,'$$TRAPPED("LINK^QDRIVER("""_QDR_""")") G RUNX
 I QDS,'$$TRAPPED("SETUP^"_QDR) G TEAR
 I $$TRAPPED(QDL_"^"_QDR)
TEAR I QDT,$$TRAPPED("TEARDOWN^"_QDR)
RUNX S QDEND=1
 Q
 ;
LINK(QDRTN) ;links a routine again: its source changed since it was linked
 ZLINK $TR(QDRTN,"%","_")
 Q
 ;
TRAPPED(QDE) ;runs an entry: 1 when it ended without an M error, else 0
 ; The driver's own variables are hidden from the entry, so even an
 ; argumentless or exclusive KILL or NEW in a test leaves them alone; what
 ; SETUP sets stays visible to the tag and to TEARDOWN.
 N QDL,QDR,QDS,QDT,QDK,QDEND
 N $ET,$ZT
 S $ET="D TRAP^QDRIVER ZG "_$ZL_":TRAPX^QDRIVER"
 D @QDE
 Q 1
TRAPX Q 0
 ;
TRAP ;records the error that is being handled
 D REC^QASSERT("E",$ZS,"")
 S $EC=""
 Q
 ;
DONE ;puts right what the tag left behind, then ends its records
 I 'QDEND D REC^QASSERT("E","The tag left the test engine's driver (ZGOTO below the tag): TEARDOWN did not run","")
 I $TL TROLLBACK
 L
 U "/dev/null"
 D DEVICES
 I $ZRO'=QDSAVE("ZRO") S $ZRO=QDSAVE("ZRO")
 I $ZGBLDIR'=QDSAVE("GBLDIR") S $ZGBLDIR=QDSAVE("GBLDIR")
 I $ZDIR'=QDSAVE("DIR") S $ZDIR=QDSAVE("DIR")
 I $ZCOMPILE'=QDSAVE("COMPILE") S $ZCOMPILE=QDSAVE("COMPILE")
 I $ZDATEFORM'=QDSAVE("DATEFORM") S $ZDATEFORM=QDSAVE("DATEFORM")
 I $ZINTERRUPT'=QDSAVE("INTERRUPT") S $ZINTERRUPT=QDSAVE("INTERRUPT")
 I $ZMAXTPTIME'=QDSAVE("MAXTPTIME") S $ZMAXTPTIME=QDSAVE("MAXTPTIME")
 I $ZYERROR'="" S $ZYERROR=""
 ; Stepping a test left on stops after one step that only puts $ZSTEP back.
 I $ZSTEP'="B" S $ZSTEP="S $ZSTEP=""B"""
 I $VIEW("UNDEF")'=QDSAVE("UNDEF") VIEW $S(QDSAVE("UNDEF"):"UNDEF",1:"NOUNDEF")
 I $VIEW("LVNULLSUBS")'=QDSAVE("LVNULLSUBS") VIEW $P("NOLVNULLSUBS,LVNULLSUBS,NEVERLVNULLSUBS",",",QDSAVE("LVNULLSUBS")+1)
 I $VIEW("FULL_BOOLEAN")'=QDSAVE("BOOLEAN") VIEW "NOFULL_BOOLEAN"
 I $VIEW("PATCODE")'=QDSAVE("PATCODE") VIEW "PATCODE":QDSAVE("PATCODE")
 I QDSAVE("RO")'="" D READONLY
 I QDSAVE("COV")'="" D COVER(QDSAVE("COV"))
 D REC^QASSERT("D")
 Q
 ;
READONLY ;reports a change the tag made to a region the tests may not change
 ; ZSHOW "G" counts this process's own updates, region by region.
 N G,I,R,N
 ZSHOW "G":G
 S I="" F  S I=$O(G("G",I)) Q:I=""  S R=$P($P(G("G",I),",REG:",2),",") I R'="",(","_QDSAVE("RO")_",")[(","_R_",") D
 . S N=$P($P(G("G",I),",SET:",2),",")+$P($P(G("G",I),",KIL:",2),",")+$P($P(G("G",I),",ZTR:",2),",")
 . I N>$G(QDSAVE("RO",R)) D REC^QASSERT("E","The tag changed region "_R_", which the tests may not change (writableRegions)","")
 . S QDSAVE("RO",R)=N
 Q
 ;
DEVICES ;closes the devices a tag left open
 ; The devices as the last tag left them are kept: when they are the same
 ; again, nothing was opened.
 N D,I,N
 ZSHOW "D":D
 ; I ends empty only when there are as many lines as kept, each the same.
 S I=$S($O(D("D",""),-1)=$O(QDSAVE("DEV","D",""),-1):"",1:0)
 I I="" F  S I=$O(D("D",I)) Q:I=""  Q:D("D",I)'=QDSAVE("DEV","D",I)
 Q:I=""
 S I="" F  S I=$O(D("D",I)) Q:I=""  S N=$P(D("D",I)," ") I N'="",N'=$P,N'=($P_"-out"),N'="/dev/null",N'="/dev/fd/3",N'="/dev/fd/4" C N
 K QDSAVE("DEV") ZSHOW "D":QDSAVE("DEV")
 Q
 ;
COVER(G) ;sends the lines the tag ran, then traces the next tag afresh
 N R,L,O
 VIEW "TRACE":0:G
 U "/dev/fd/4"
 S R="" F  S R=$O(@G@(R)) Q:R=""  I R'?1"*".E,R'="QDRIVER",R'="QASSERT" D
 . S L="" F  S L=$O(@G@(R,L)) Q:L=""  S O="" F  S O=$O(@G@(R,L,O)) Q:O=""  W $J," C ",R," ",L," ",O," ",+@G@(R,L,O),!
 U "/dev/null"
 K @G
 VIEW "TRACE":1:G
 Q
