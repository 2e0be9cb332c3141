QDTEXT ;Demo: string functions
 Q
 ;
PIECE ;test: takes fields apart with $PIECE
 N X
 S X="alpha^beta^gamma"
 D EQ^QASSERT("beta",$P(X,"^",2),"second field")
 D EQ^QASSERT(3,$L(X,"^"),"three fields")
 Q
 ;
CASE ;test: changes letter case with $TRANSLATE
 D EQ^QASSERT("HELLO",$TR("hello","abcdefghijklmnopqrstuvwxyz","ABCDEFGHIJKLMNOPQRSTUVWXYZ"),"upper case")
 Q
 ;
CARET ;test: a failure whose message holds a caret
 D EQ^QASSERT("a^b",$P("a^b^c","^",1,3),"fields 1 to 2 of a^b^c")
 Q
 ;
JUSTIFY ;test: pads numbers with $JUSTIFY
 D EQ^QASSERT("  3.14",$J(3.14159,6,2),"two decimals in six places")
 Q
