QASSERT ;Quillet assertions for M test routines: EQ, TRUE and FAIL
 ; Every call is one test. Its outcome goes at once to the test engine as a
 ; record on the driver's record channel (QDRIVER tells the format), so
 ; nothing the test does afterwards (killing or hiding every local, ending
 ; the process) can lose or change it. Nothing is kept in M variables.
 Q
 ;
EQ(EXPECTED,ACTUAL,MESSAGE) ;passes when ACTUAL equals EXPECTED
 I $G(EXPECTED)=$G(ACTUAL) D REC("P") Q
 D REC("F",$G(MESSAGE),"Expected: "_$G(EXPECTED)_", Actual: "_$G(ACTUAL)_" at "_$$AT)
 Q
 ;
TRUE(CONDITION,MESSAGE) ;passes when CONDITION is true
 I $G(CONDITION) D REC("P") Q
 D REC("F",$G(MESSAGE),"Expected: true, Actual: "_$G(CONDITION)_" at "_$$AT)
 Q
 ;
FAIL(MESSAGE) ;always fails
 D REC("F",$G(MESSAGE),"at "_$$AT)
 Q
 ;
AT() ;the place of the line that called the assertion (called from it)
 Q $ST($ST-2,"PLACE")
 ;
REC(KIND,MESSAGE,EXTRA) ;writes one record; $IO is left as it was
 N IO,R
 S IO=$IO
 U "/dev/fd/4"
 ; One write for the whole record, its line end in it: M writes each
 ; argument of a WRITE on its own. $X is put back so that M does not end the
 ; line again when the device closes.
 S R=$J_" "_KIND_$S($D(MESSAGE):" "_$L(MESSAGE)_":"_MESSAGE_$L($G(EXTRA))_":"_$G(EXTRA),1:"")_$C(10)
 W R S $X=0
 U IO
 Q
