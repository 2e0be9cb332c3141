QDMATH ;Demo: arithmetic, with a failing assertion
 Q
 ;
SETUP ;runs before each test: a fresh global to count into
 K ^QDMATH S ^QDMATH("runs")=0
 Q
 ;
TEARDOWN ;runs after each test
 K ^QDMATH
 Q
 ;
ADD ;test: adds whole numbers and fractions
 D EQ^QASSERT(4,2+2,"2+2")
 D EQ^QASSERT(.75,.5+.25,".5+.25")
 D EQ^QASSERT(0,-3+3,"-3+3")
 Q
 ;
MULT ;test: multiplies
 D EQ^QASSERT(42,6*7,"6*7")
 D TRUE^QASSERT(3*3>8,"3*3 is more than 8")
 Q
 ;
GLOBAL ;test: counts into a global that SETUP made
 N I
 F I=1:1:10 S ^QDMATH("runs")=^QDMATH("runs")+1
 D EQ^QASSERT(10,^QDMATH("runs"),"ten increments")
 Q
 ;
DIVIDE ;test: integer division, with a wrong expectation
 D EQ^QASSERT(3,7\2,"7\2 rounds down")
 D EQ^QASSERT(5,9\2,"9\2 rounds down")
 Q
