QDERROR ;Demo: M errors inside tests
 Q
 ;
UNDEF ;test: uses a variable nobody set
 N X
 D TRUE^QASSERT(1,"reached before the error")
 S X=UNSET+1
 D FAIL^QASSERT("never reached")
 Q
 ;
DIVZERO ;test: divides by zero two calls down
 D TRUE^QASSERT($$HALF(4)=2,"half of 4")
 D TRUE^QASSERT($$HALF(0)=0,"half of 0")
 Q
 ;
HALF(N) ;a helper that is not a test
 Q N/2*N/N
 ;
RECOVER ;test: the next tag runs normally after errors
 D EQ^QASSERT("ok","ok","still running")
 Q
