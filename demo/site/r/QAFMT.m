QAFMT ;Sample application: formatting of names
 Q
NORM(NAME) ;a name as it is kept: upper case, no blanks around the comma
 N L,F
 S NAME=$TR(NAME,"abcdefghijklmnopqrstuvwxyz","ABCDEFGHIJKLMNOPQRSTUVWXYZ")
 S L=$$TRIM($P(NAME,",")),F=$$TRIM($P(NAME,",",2,99))
 Q L_$S(F="":"",1:","_F)
 ;
VALID(NAME) ;a name is "LAST,FIRST": letters, blanks, hyphens and one comma
 Q NAME?1.(1A,1" ",1"-")1","1.(1A,1" ",1"-")
 ;
TRIM(X) ;X without leading and trailing blanks
 F  Q:$E(X)'=" "  S X=$E(X,2,$L(X))
 F  Q:$E(X,$L(X))'=" "  S X=$E(X,1,$L(X)-1)
 Q X
