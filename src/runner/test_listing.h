#pragma once
// The test list as the List action builds it: routines at the root, their tags
// below, in the order the server sent them, plus the tag count and the
// once-per-program choice of the run results' field delimiter.

#include <QString>
#include <QStringList>
#include <QVector>

namespace quillet {

// The test framework's context and procedures.
inline const QString kTestContext = QStringLiteral("QVQUILLET");
inline const QString kLoadProcedure = QStringLiteral("utQUILLET-TEST LOAD");
inline const QString kGroupLoadProcedure = QStringLiteral("utQUILLET-TEST GROUP LOAD");
inline const QString kNextProcedure = QStringLiteral("utQUILLET-TEST NEXT");

// The two delimiters a server may use in tag results.
inline const QString kCaretDelimiter = QStringLiteral("^");
inline const QString kWideDelimiter = QStringLiteral("~~^~~");

// What the window says, and the command line prints, when a list or a run
// finds no tags.
inline const QString kNoTagsMessage =
    QStringLiteral("There are no TAGS (i.e., tests) to be run in the selected routine(s)");

// What a server puts in the description of a routine it does not have.
inline const QString kNotFoundMarker = QStringLiteral("ROUTINE NAME NOT FOUND");

// Between a node's name and its description.
inline const QString kNameSeparator = QStringLiteral(" - ");

// Tree image indexes the list and the run set.
enum NodeImage : int {
  kNoImage = -1,
  kImagePassed = 1,
  kImageFailed = 2,
  kImageErrored = 5,
  kImageNotFound = 6,
};

// Whether a mark says the call failed or ended with an error.
inline bool FailedOrErrored(int image) { return image == kImageFailed || image == kImageErrored; }

// One node of the two-level tree. Names are recovered from the text, the part
// before the first " - ", exactly as the run does.
struct TestNode {
  QString text;
  int imageIndex = kNoImage;
  int selectedIndex = kNoImage;
  int stateIndex = kNoImage;
  // A tag's call time in the last run that called it; -1 when not called.
  qint64 elapsedNanoseconds = -1;

  QString name() const;
};

// A root-level node: normally a routine line with the tags that follow it. A
// tag line that comes before any routine line also ends up at the root, with
// no children; the run then treats it like a routine without tags.
struct RoutineNode : TestNode {
  QVector<TestNode> tags;
};

// Whether the server said it has no such routine. A listing without tags
// marks every routine with the cross, so the cross alone does not tell.
inline bool SaysNotFound(const TestNode& node) { return node.text.contains(kNotFoundMarker); }

// A tag's call argument, and its name in every report: "TAG^ROUTINE".
QString TagRoutine(const RoutineNode& routine, const TestNode& tag);
// The same followed by the rest of the tag's line (" - description").
QString TagRoutineLine(const RoutineNode& routine, const TestNode& tag);

struct TestListing {
  QVector<RoutineNode> routines;  // root level, in tree order
  int tagCount = 0;               // tag lines of the reply

  // Routine and tag nodes together: what the progress step divides by.
  int nodeCount() const;
  // Tags that a run calls: the children of root nodes.
  int runnableTagCount() const;
};

// What List sends: the procedure and its one literal parameter. The routine
// name goes as typed, untrimmed; a group number, when there is one, wins.
struct ListingRequest {
  QString remoteProcedure;
  QString parameter;
};
ListingRequest MakeListingRequest(const QString& routine, const QString& groupNumber);

// Builds the tree from the reply lines (fields always split by "^"). When no
// line is a tag line, every routine is marked not found, as the window shows it.
TestListing ReadTestListReply(const QStringList& lines);

// The delimiter decision: kept once made (current not empty); otherwise "^",
// or "~~^~~" when field 4 of the first line is "1". An empty reply gives "^".
QString DecideResultDelimiter(const QString& current, const QStringList& lines);

}  // namespace quillet
