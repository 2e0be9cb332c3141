#pragma once
// Choosing what a run runs: the listings of several routines and groups made
// one (a routine listed twice is kept once, where it came first), then the
// tags that --tag, --exclude, -k and --rerun-failed choose, in listing order.
// A tag left out is never called.

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>
#include <optional>

#include "runner/test_listing.h"

namespace quillet::cli {

// Joins listings in order.
TestListing JoinListings(const QVector<TestListing>& listings);

// A shell glob (*, ?, [...]) over the whole of `text`; "^" and "/" are
// ordinary characters.
bool GlobMatches(const QString& pattern, const QString& text);
// True for a pattern with neither "^" nor a glob character: a plain name,
// which no tag matches, since every tag is named TAG^ROUTINE.
bool IsPlainName(const QString& pattern);

struct TagChoice {
  QStringList patterns;               // a tag must match one; empty: every tag
  QStringList excludes;               // a tag must match none
  std::optional<QSet<QString>> only;  // TAG^ROUTINE; nullopt: no such limit
  // -k: a tag's TAG^ROUTINE or description must hold each, in any case.
  QStringList keywords;

  bool choosesAll() const { return patterns.isEmpty() && excludes.isEmpty() && !only && keywords.isEmpty(); }
};

struct Selection {
  // The chosen tags under their routines. With a choice made, routines left
  // without tags are dropped; without one the listing stays as it came.
  TestListing listing;
  QStringList unmatchedPatterns;  // --tag patterns that matched no tag
};
Selection ChooseTags(const TestListing& all, const TagChoice& choice);

// Why a listing request gives nothing to run ("routine ZZX was not found",
// "group 12 has no routines"), or empty when it gives tags. A routine a
// group names and the server does not have is the same mistake as one named
// by --routine ("routine ZZX of group 12 was not found"): the run is refused.
QString NothingListedReason(const ListingRequest& request, const TestListing& listing);

// The failed and errored cases of a JUnit report as TAG^ROUTINE, and their
// routines, in the report's order. Nullopt with *error when the file cannot
// be read or is not XML.
struct FailedTags {
  QStringList tags;
  QStringList routines;
};
std::optional<FailedTags> ReadFailedTags(const QString& path, QString* error);

}  // namespace quillet::cli
