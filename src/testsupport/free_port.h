#pragma once
// A loopback port that nothing listens on right now, for a test that needs
// one before the program that will listen there starts (or to be refused).

namespace quillet::testsupport {

int FreeLoopbackPort();

}  // namespace quillet::testsupport
