QATPAT ;Tests of the patient register (QAPAT) on the template database
 Q
FIND ;test: finds a patient of the template data by name
 D EQ^QASSERT(1,$$FIND^QAPAT("Smith, John"),"SMITH,JOHN is patient 1")
 D EQ^QASSERT("DOE,JANE",$$NAME^QAPAT(2),"patient 2")
 Q
COUNT ;test: the template holds three patients
 D EQ^QASSERT(3,$$COUNT^QAPAT(),"patients in the template")
 Q
ADD ;test: a new patient gets the next id and can be found
 N ID
 S ID=$$ADD^QAPAT("brown, amy",$H-9000)
 D EQ^QASSERT(4,ID,"the next id after the template's three")
 D EQ^QASSERT(ID,$$FIND^QAPAT("BROWN,AMY"),"found by name")
 D EQ^QASSERT(24,$$AGE^QAPAT(ID,$H),"age from the date of birth")
 Q
REFUSE ;test: a name without a comma is refused
 N C
 S C=$$COUNT^QAPAT()
 D EQ^QASSERT(0,$$ADD^QAPAT("NOBODY",$H),"refused")
 D EQ^QASSERT(C,$$COUNT^QAPAT(),"nothing added")
 Q
WARD ;test: the ward comes from the reference data
 D EQ^QASSERT("NORTH",$$WARD^QAPAT(1),"patient 1's bed")
 Q
