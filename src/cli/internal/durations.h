#pragma once
// --durations FILE: each tag's time in an earlier run, read from its JUnit
// report or its --json events, by TAG^ROUTINE. Cases that were not run (JUnit
// <skipped>) carry no time and are left out; a tag seen twice keeps the
// later time.

#include <optional>

#include "cli/internal/shard_plan.h"

namespace quillet::cli {

std::optional<TagCosts> ReadDurations(const QString& path, QString* error);

}  // namespace quillet::cli
