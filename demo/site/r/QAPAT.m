QAPAT ;Sample application: a small patient register in ^QAPAT
 ; ^QAPAT(id)=name^date of birth ($H day number)
 ; ^QAPAT("B",name,id)=""   the names, for look-ups
 ; ^QAPAT(0)=last id given
 Q
ADD(NAME,DOB) ;adds a patient, returns the new id, or 0 when NAME is no valid name
 N ID
 I '$$VALID^QAFMT(NAME) Q 0
 L +^QAPAT(0):5 E  Q 0
 S ID=$G(^QAPAT(0))+1,^QAPAT(0)=ID
 L -^QAPAT(0)
 S ^QAPAT(ID)=$$NORM^QAFMT(NAME)_"^"_DOB,^QAPAT("B",$$NORM^QAFMT(NAME),ID)=""
 Q ID
 ;
FIND(NAME) ;the id of the first patient of that name, or 0
 N N
 S N=$$NORM^QAFMT(NAME)
 Q +$O(^QAPAT("B",N,""))
 ;
NAME(ID) ;the name of patient ID, "" when there is none
 Q $P($G(^QAPAT(ID)),"^")
 ;
AGE(ID,TODAY) ;the age in whole years on the day TODAY ($H day number)
 N DOB
 S DOB=$P($G(^QAPAT(ID)),"^",2)
 Q:DOB="" ""
 Q (TODAY-DOB)\365.25
 ;
COUNT() ;how many patients there are
 N ID,C
 S ID=0,C=0 F  S ID=$O(^QAPAT(ID)) Q:ID'>0  S C=C+1
 Q C
 ;
WARD(ID) ;the ward of a patient's bed, from the reference data
 Q $G(^QAREF("WARD",+$G(^QAPAT(ID,"BED"))),"UNKNOWN")
