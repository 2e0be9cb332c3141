/*
 * Turns the server's reply lines into a tree of routines with their tags, and derives names, call
 * arguments and counts from it. ReadTestListReply joins name and description into each node's
 * text, and TestNode::name cuts the name out again, so both depend on the same kNameSeparator.
 * DecideResultDelimiter reads field 4 of the first line, which the tree ignores.
 */
#include "runner/test_listing.h"

#include "wire/m_text.h"

namespace quillet {

QString TestNode::name() const { return Piece(text, kNameSeparator, 1); }

QString TagRoutine(const RoutineNode& routine, const TestNode& tag) {
  return tag.name() + kCaretDelimiter + routine.name();
}

QString TagRoutineLine(const RoutineNode& routine, const TestNode& tag) {
  return TagRoutine(routine, tag) + tag.text.mid(tag.name().size());
}

int TestListing::nodeCount() const {
  int n = routines.size();
  for (const RoutineNode& r : routines) n += r.tags.size();
  return n;
}

// Can be lower than tagCount, which also counts tags at the root: for "^T0^Early", "ZZA^^A",
// "^T1^One" tagCount is 2 and this returns 1.
int TestListing::runnableTagCount() const {
  int n = 0;
  for (const RoutineNode& r : routines) n += r.tags.size();
  return n;
}

ListingRequest MakeListingRequest(const QString& routine, const QString& groupNumber) {
  if (!groupNumber.isEmpty()) return {kGroupLoadProcedure, groupNumber};
  return {kLoadProcedure, routine};
}

TestListing ReadTestListReply(const QStringList& lines) {
  const QString caret = kCaretDelimiter;
  TestListing listing;
  int current = -1;  // index of the routine the next tag belongs to
  for (const QString& line : lines) {
    const QString field2 = Piece(line, caret, 2);
    const QString field3 = Piece(line, caret, 3);
    if (!field2.isEmpty()) {
      TestNode tag;
      tag.text = field2 + kNameSeparator + field3;
      if (current >= 0) {
        listing.routines[current].tags.append(tag);
      } else {
        RoutineNode root;
        // Copies the TestNode part alone. current stays -1, so a second leading tag becomes
        // another root node, not a child of this one.
        static_cast<TestNode&>(root) = tag;
        listing.routines.append(root);
      }
      ++listing.tagCount;
    } else {
      RoutineNode routine;
      routine.text = Piece(line, caret, 1) + kNameSeparator + field3;
      if (field3.contains(kNotFoundMarker, Qt::CaseSensitive)) routine.imageIndex = kImageNotFound;
      listing.routines.append(routine);
      // An index stays valid when a later append moves the elements; a pointer to the routine
      // would not.
      current = listing.routines.size() - 1;
    }
  }
  if (listing.tagCount == 0) {
    for (RoutineNode& r : listing.routines) r.imageIndex = kImageNotFound;
  }
  return listing;
}

QString DecideResultDelimiter(const QString& current, const QStringList& lines) {
  if (!current.isEmpty()) return current;
  // The empty check must come first, because first() needs a non-empty list.
  if (!lines.isEmpty() &&
      Piece(lines.first(), kCaretDelimiter, 4).compare(QStringLiteral("1"), Qt::CaseInsensitive) == 0) {
    return kWideDelimiter;
  }
  return kCaretDelimiter;
}

}  // namespace quillet
