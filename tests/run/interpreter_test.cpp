// The session interpreter's table of setters covers every field a session
// script may set: a field the reader accepts but no setter handles would
// fail only when a script uses it.
#include <gtest/gtest.h>

#include "run/interpreter.h"
#include "run/session.h"

namespace {

TEST(SessionInterpreter, EveryFieldTheReaderAcceptsHasASetter) {
  for (const run::SetField& f : run::setFields()) EXPECT_TRUE(run::Interpreter::canSet(f.name)) << f.name;
  EXPECT_FALSE(run::Interpreter::canSet("stepPos"));
}

}  // namespace
