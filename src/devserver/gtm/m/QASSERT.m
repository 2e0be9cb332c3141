QASSERT ;Quillet assertions for M test routines: EQ, TRUE and FAIL
 ; Every call is one test. A failed one adds a row of type "Failure" that
 ; the test engine reports with the tag that was running. The counts and rows
 ; live in the local array %QA, which the driver sets up afresh for each tag:
 ;   %QA("T") tests, %QA("F") failures, %QA("E") errors,
 ;   %QA("R") number of rows, %QA("R",n) type, %QA("R",n,"M") message,
 ;   %QA("R",n,"X") extra text.
 Q
 ;
EQ(EXPECTED,ACTUAL,MESSAGE) ;passes when ACTUAL equals EXPECTED
 S %QA("T")=$G(%QA("T"))+1
 I $G(EXPECTED)=$G(ACTUAL) Q
 D ROW("Failure",$G(MESSAGE),"Expected: "_$G(EXPECTED)_", Actual: "_$G(ACTUAL))
 Q
 ;
TRUE(CONDITION,MESSAGE) ;passes when CONDITION is true
 S %QA("T")=$G(%QA("T"))+1
 I $G(CONDITION) Q
 D ROW("Failure",$G(MESSAGE),"Expected: true, Actual: "_$G(CONDITION))
 Q
 ;
FAIL(MESSAGE) ;always fails
 S %QA("T")=$G(%QA("T"))+1
 D ROW("Failure",$G(MESSAGE),"")
 Q
 ;
ROW(TYPE,MESSAGE,EXTRA) ;adds a row; "Failure" and "Error" rows are counted
 N N
 S N=$G(%QA("R"))+1,%QA("R")=N
 S %QA("R",N)=TYPE,%QA("R",N,"M")=MESSAGE,%QA("R",N,"X")=EXTRA
 I TYPE="Failure" S %QA("F")=$G(%QA("F"))+1
 I TYPE="Error" S %QA("E")=$G(%QA("E"))+1
 Q
