QATFMT ;Tests of name formatting (QAFMT)
 Q
NORM ;test: names are kept in upper case without stray blanks
 D EQ^QASSERT("SMITH,JOHN",$$NORM^QAFMT(" smith , John "),"mixed case and blanks")
 D EQ^QASSERT("CHER",$$NORM^QAFMT("cher"),"a single name")
 Q
VALID ;test: what counts as a name
 D TRUE^QASSERT($$VALID^QAFMT("DOE,JANE"),"last and first")
 D TRUE^QASSERT('$$VALID^QAFMT("DOE"),"no comma")
 D TRUE^QASSERT('$$VALID^QAFMT("DOE,JANE2"),"a digit")
 Q
