// "QPL LISTER" and "QPL FINDER": entries of one file (or of one parent
// entry's subfile) in index order, a page at a time, in the packed or the
// sectioned reply form.

#include "devserver/ledgra/internal/ledgra_common.h"
#include "devserver/ledgra/internal/ledgra_store_impl.h"

#include <algorithm>
#include <set>

namespace quillet::devserver {

namespace {

// One line of an index: the stored value that decides the order, the record number that breaks
// ties, and the text to show.
struct Row {
  QString value;  // the index value, internal
  qint64 ien = 0;
  QString external;  // the index value as shown
  // M collation, worked out once per row rather than once per comparison.
  bool number = false;
  // Means something only when `number` is true; otherwise it stays 0 and Compare does not read it.
  double numeric = 0;
};

// Rows are made here so that the sort keys match the value. Lister passes its FROM text through it
// too, which makes the starting point collate exactly like the rows.
Row MakeRow(QString value, qint64 ien, QString external) {
  Row r{std::move(value), ien, std::move(external)};
  r.number = IsCanonicalNumber(r.value);
  if (r.number) r.numeric = r.value.toDouble();
  return r;
}

// MCollate over prepared rows.
int Compare(const Row& a, const Row& b) {
  // Two numbers compare by size, so 9 comes before 10 although "10" is the smaller text.
  if (a.number && b.number) {
    if (a.numeric != b.numeric) return a.numeric < b.numeric ? -1 : 1;
    // Different long numbers can round to the same double. Comparing the text then keeps them
    // apart, and the result is 0 only for equal values.
    return a.value.compare(b.value);
  }
  // Exactly one of the two is a number here, and numbers come before text.
  if (a.number != b.number) return a.number ? -1 : 1;
  return a.value.compare(b.value);
}

// The entries of `table` in the order of index `xref` ("#": by record number).
// Entries without a value for the indexed field are not in the index.
std::vector<Row> IndexRows(const LedgraData& data, const LedgraFileDef& def,
                           const LedgraTable* table, const QString& xref) {
  std::vector<Row> rows;
  // A null table stands for a parent without subentries and gives an empty list.
  if (!table) return rows;
  const LedgraXref* x = def.Xref(xref);
  // Null for "#", but also for a name that is not an index of the file, and both lead to record
  // number order. A caller that wants unknown names refused must check them first, as Lister and
  // Finder do.
  const LedgraFieldDef* field = x ? def.Field(x->field) : nullptr;
  for (const auto& [ien, entry] : *table) {
    if (!field) {
      rows.push_back(MakeRow(QString::number(ien), ien, QString::number(ien)));
      continue;
    }
    const QString value = entry.values.value(field->number);
    if (value.isEmpty()) continue;
    // The row is sorted by the stored value and not by the shown one: index C, on the owner
    // pointer, follows the users' record numbers, not their names.
    rows.push_back(MakeRow(value, ien, data.External(*field, value)));
  }
  // The record number settles equal values, which gives a fixed order. Paging needs that, because
  // a page resumes at a value and a number.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    const int c = Compare(a, b);
    return c != 0 ? c < 0 : a.ien < b.ien;
  });
  return rows;
}

// A listed or found entry with what the reply shows of it.
struct Listed {
  qint64 ien = 0;
  // Points into the store's table, so it is good only while the caller holds the lock.
  const LedgraEntry* entry = nullptr;
  // The index value in the form the reply shows. Finder leaves it empty.
  QString ixValue;
};

QString FieldValue(const LedgraData& data, const LedgraFieldDef& f, const LedgraEntry& e,
                   bool internal) {
  const QString v = e.values.value(f.number);
  return internal ? v : data.External(f, v);
}

QStringList WidLines(const LedgraData& data, const LedgraFileDef& def, const LedgraEntry& e,
                     const std::vector<const LedgraFieldDef*>& idFields) {
  QStringList out;
  for (const QString& n : def.writeIdentifiers) {
    if (const LedgraFieldDef* f = def.Field(n)) out << FieldValue(data, *f, e, false);
  }
  for (const LedgraFieldDef* f : idFields) out << FieldValue(data, *f, e, false);
  return out;
}

// Which parts the reply has and in which form. OpenList fills the two field lists; the switches
// are set afterwards by Lister and Finder, and Finder sets withWid only.
struct Shape {
  std::vector<const LedgraFieldDef*> fields;
  std::vector<const LedgraFieldDef*> idFields;
  bool internal = false;
  bool withIx = false;
  bool withWid = false;
};

// Called before the data sections are written. Lister gives the point to resume from, as in
// "MORE^ALPINE TESTS^2"; Finder has none and writes "MORE^^".
void WriteMore(LedgraReply& reply, const QString& value, const QString& ien) {
  reply.Add(QLatin1String(ledgra_marker::kMisc));
  reply.Add(QStringLiteral("MORE^") + value + '^' + ien);
}

// One line per entry: record number, fields, then identifiers. Group 1 with fields .01 and 3 gives
// "1^ALPHA TESTS^DEMO,USER". Index values have no place in this form, so withIx is not consulted.
void WritePacked(LedgraReply& reply, const LedgraData& data, const LedgraFileDef& def,
                 const Shape& shape, const std::vector<Listed>& listed) {
  reply.Add(QLatin1String(ledgra_marker::kBeginData));
  for (const Listed& l : listed) {
    QStringList pieces{QString::number(l.ien)};
    for (const LedgraFieldDef* f : shape.fields) pieces << FieldValue(data, *f, *l.entry, shape.internal);
    if (shape.withWid) pieces << WidLines(data, def, *l.entry, shape.idFields);
    reply.Add(pieces.join(QLatin1Char('^')));
  }
  reply.Add(QLatin1String(ledgra_marker::kEndData));
}

// Writes parallel sections in which the same position means the same entry, so they must all walk
// `listed` in the same order. The section of record numbers is written even when the list is
// empty.
void WriteSectioned(LedgraReply& reply, const LedgraData& data, const LedgraFileDef& def,
                    const Shape& shape, const std::vector<Listed>& listed) {
  using namespace ledgra_marker;
  if (!shape.fields.empty()) {
    QStringList numbers;
    for (const LedgraFieldDef* f : shape.fields) numbers << f->number;
    reply.Add(QLatin1String(kBeginIdValues));
    reply.Add(numbers.join(QLatin1Char(';')) + '^' + QString::number(shape.fields.size()));
    for (const Listed& l : listed) {
      for (const LedgraFieldDef* f : shape.fields) {
        reply.Add(FieldValue(data, *f, *l.entry, shape.internal));
      }
    }
    reply.Add(QLatin1String(kEndIdValues));
  }
  if (shape.withIx) {
    reply.Add(QLatin1String(kBeginIxValues));
    reply.Add(QStringLiteral("1"));
    for (const Listed& l : listed) reply.Add(l.ixValue);
    reply.Add(QLatin1String(kEndIxValues));
  }
  reply.Add(QLatin1String(kBeginIens));
  for (const Listed& l : listed) reply.Add(QString::number(l.ien));
  reply.Add(QLatin1String(kEndIens));
  if (shape.withWid) {
    reply.Add(QLatin1String(kBeginWidValues));
    for (const Listed& l : listed) {
      const QStringList wid = WidLines(data, def, *l.entry, shape.idFields);
      // The count here is taken from the lines actually built, since skipped write identifiers
      // make it differ from the number configured.
      reply.Add(QStringLiteral("WID^%1^%2").arg(l.ien).arg(wid.size()));
      for (const QString& w : wid) reply.Add(w);
    }
    reply.Add(QLatin1String(kEndWidValues));
  }
}

// What the lister and the finder open with alike: the list target (FILE and
// IENS), the flags out of `allowed`, the fields, the identifier fields, the
// page size and the refused screen.
struct ListRequest {
  ListTarget target;
  QString flags;
  Shape shape;
  // Unset means no limit.
  std::optional<int> max;
};

// False once one of the keys has put an error in the reply.
bool OpenList(const LedgraData& data, const LedgraKeys& keys, const QString& allowed,
              LedgraReply& reply, ListRequest* request) {
  // Goes first because the later steps read the file definition it finds.
  if (!ResolveListTarget(data, keys, reply, &request->target)) return false;
  const LedgraFileDef& def = *request->target.def;
  request->flags = keys.Value(QStringLiteral("FLAGS"));
  Shape& shape = request->shape;
  // The chain stops at the first step that fails, so the reply reports that error only and the
  // rest of the request stays unfilled.
  return ParseFlags(request->flags, allowed, def.number, reply) &&
         ParseListFields(def, keys.Value(QStringLiteral("FIELDS")), reply, &shape.fields) &&
         ParseIdFields(def, keys.Value(QStringLiteral("ID")), reply, &shape.idFields) &&
         ParseMax(keys.Value(QStringLiteral("MAX")), reply, &request->max) &&
         RefuseScreen(keys, reply);
}

}  // namespace

// Lists one page in index order: collect and sort all rows, turn them round if asked, skip to the
// starting point, then take rows until the page is full. Both reply forms are written from the
// same list.
QStringList LedgraStore::Lister(const LedgraKeys& keys) const {
  std::shared_lock lock(d_->mutex);
  const LedgraData& data = d_->data;
  LedgraReply reply;
  ListRequest request;
  if (!OpenList(data, keys, QStringLiteral("IBPQ"), reply, &request)) return reply.Finish();
  // These names refer to the members of `request`, so setting shape.internal below changes the
  // request itself.
  auto& [target, flags, shape, max] = request;
  const LedgraFileDef& def = *target.def;
  shape.internal = flags.contains(QLatin1Char('I'));
  const bool backwards = flags.contains(QLatin1Char('B'));
  const bool packed = flags.contains(QLatin1Char('P'));
  const QString options = keys.Value(QStringLiteral("OPTIONS"));
  shape.withWid = options.contains(QLatin1String("WID"));
  shape.withIx = options.contains(QLatin1String("IX"));

  QString xref = keys.Value(QStringLiteral("XREF"));
  // The default is index B where the file has one, otherwise record number order.
  if (xref.isEmpty()) xref = def.Xref(QStringLiteral("B")) ? QStringLiteral("B") : QStringLiteral("#");
  // Without this check a misspelt index would quietly list by record number, because IndexRows
  // treats an unknown name like "#".
  if (xref != QLatin1String("#") && !def.Xref(xref)) {
    reply.BadParameter(QStringLiteral("XREF"), xref);
    return reply.Finish();
  }
  const QString from = keys.Value(QStringLiteral("FROM"));
  const QString fromIenText = keys.Value(QStringList{QStringLiteral("FROM"), QStringLiteral("IEN")});
  const std::optional<qint64> fromIen = ParseIen(fromIenText);
  // An absent number is fine and leaves fromIen unset; only text that is present and does not
  // parse is refused.
  if (!fromIenText.isEmpty() && !fromIen) {
    reply.BadParameter(QStringLiteral("FROM IEN"), fromIenText);
    return reply.Finish();
  }
  const QString part = keys.Value(QStringLiteral("PART"));
  const Row fromRow = MakeRow(from, 0, QString());

  std::vector<Row> rows = IndexRows(data, def, target.table, xref);
  // Reversing the sorted rows also reverses the record numbers among equal values, which is what
  // the backwards test of fromIen below expects.
  if (backwards) std::reverse(rows.begin(), rows.end());
  std::vector<Listed> listed;
  const Row* last = nullptr;
  bool more = false;
  for (const Row& row : rows) {
    // Matches the stored value and respects case, so for a pointer index PART is compared with the
    // record number pointed to.
    if (!part.isEmpty() && !row.value.startsWith(part)) continue;
    if (!from.isEmpty()) {
      int c = Compare(row, fromRow);
      // Flipping the sign lets the tests below read "before the starting point" in either
      // direction.
      if (backwards) c = -c;
      if (c < 0) continue;
      // Rows equal to FROM are left out unless FROM IEN says where among them to go on. If entries
      // 4 and 7 share the value and the last page ended with 4, FROM IEN 4 lets 7 through. Without
      // it, both are skipped.
      if (c == 0 && !(fromIen && (backwards ? row.ien < *fromIen : row.ien > *fromIen))) continue;
    }
    // Tested before adding, so `more` is set only when a further matching row really exists. With
    // MAX 2 and exactly two matches the reply has no MORE line.
    if (max && int(listed.size()) == *max) {
      more = true;
      break;
    }
    listed.push_back({row.ien, &target.table->at(row.ien), shape.internal ? row.value : row.external});
    last = &row;
  }
  // The next page starts after the last entry shown: its index value and number.
  if (more && last) WriteMore(reply, last->value, QString::number(last->ien));
  if (packed) {
    WritePacked(reply, data, def, shape, listed);
  } else {
    WriteSectioned(reply, data, def, shape, listed);
  }
  return reply.Finish();
}

// Finds entries by a typed value through one or more indexes, by the start of the value unless
// flags X or O narrow it. Results keep the order in which they were found and are then cut to MAX.
QStringList LedgraStore::Finder(const LedgraKeys& keys) const {
  std::shared_lock lock(d_->mutex);
  const LedgraData& data = d_->data;
  LedgraReply reply;
  ListRequest request;
  if (!OpenList(data, keys, QStringLiteral("AMOQX"), reply, &request)) return reply.Finish();
  auto& [target, flags, shape, max] = request;
  const LedgraFileDef& def = *target.def;
  const QString value = keys.Value(QStringLiteral("VALUE"));
  // Refused because each value starts with an empty text, which would make a blank search match
  // the whole index.
  if (value.isEmpty()) {
    reply.BadParameter(QStringLiteral("VALUE"), value);
    return reply.Finish();
  }
  shape.withWid = keys.Value(QStringLiteral("OPTIONS")).contains(QLatin1String("WID"));

  QStringList indexes;
  const QString xrefText = keys.Value(QStringLiteral("XREF"));
  if (!xrefText.isEmpty()) {
    // Several indexes may be given, as in "B^C"; they are searched in that order, and one unknown
    // name refuses the request.
    indexes = xrefText.split(QLatin1Char('^'), Qt::SkipEmptyParts);
    for (const QString& x : indexes) {
      if (!def.Xref(x)) {
        reply.BadParameter(QStringLiteral("XREF"), x);
        return reply.Finish();
      }
    }
  } else if (flags.contains(QLatin1Char('M'))) {
    for (const LedgraXref& x : def.xrefs) indexes << x.name;
  } else if (def.Xref(QStringLiteral("B"))) {
    indexes << QStringLiteral("B");
  } else if (!def.xrefs.empty()) {
    // A file without any index leaves the list empty, and then only a record number can find an
    // entry.
    indexes << def.xrefs.front().name;
  }

  std::vector<Listed> found;
  std::set<qint64> seen;
  // The one way into `found`: it drops numbers that are not in the table and entries already
  // taken, so an entry matched through both B and C is listed once, at its first place. The table
  // is copied into the capture because before C++20 a lambda cannot capture a structured binding.
  auto take = [&, table = target.table](qint64 ien) {
    if (!table || !table->count(ien) || !seen.insert(ien).second) return;
    found.push_back({ien, &table->at(ien), QString()});
  };
  // A number given with a leading "`" is a record number; with flag A a
  // plain number may be one too.
  if (value.startsWith(QLatin1Char('`'))) {
    // Text after the backtick that is not a record number finds nothing and gives no error; the
    // indexes are not searched either.
    if (const std::optional<qint64> ien = ParseIen(value.mid(1))) take(*ien);
  } else {
    if (flags.contains(QLatin1Char('A'))) {
      // Taken before the index search, so the entry with this number heads the list and matches by
      // value still follow.
      if (const std::optional<qint64> ien = ParseIen(value)) take(*ien);
    }
    const bool exactOnly = flags.contains(QLatin1Char('X'));
    const bool exactFirst = flags.contains(QLatin1Char('O'));
    std::vector<Row> candidates;
    for (const QString& x : indexes) {
      // Each index's rows arrive sorted and are placed one after another, not merged, so matches
      // from the first index stay ahead.
      for (const Row& row : IndexRows(data, def, target.table, x)) candidates.push_back(row);
    }
    // Case counts only with flag X; the exact match that flag O looks for ignores it. Stored and
    // shown forms both qualify, so a pointer can be found by name or by number.
    auto exact = [&](const Row& r) {
      return exactOnly ? (r.value == value || r.external == value)
                       : (r.value.compare(value, Qt::CaseInsensitive) == 0 ||
                          r.external.compare(value, Qt::CaseInsensitive) == 0);
    };
    auto partial = [&](const Row& r) {
      return r.value.startsWith(value, Qt::CaseInsensitive) ||
             r.external.startsWith(value, Qt::CaseInsensitive);
    };
    bool anyExact = false;
    if (exactFirst) {
      // Looks through all indexes before anything is taken, since one exact match anywhere rules
      // out the partial ones. For entries ABC and ABCD, "abc" with flag O finds ABC alone; without
      // it both are found.
      for (const Row& r : candidates) anyExact = anyExact || exact(r);
    }
    for (const Row& r : candidates) {
      if ((exactOnly || anyExact) ? exact(r) : partial(r)) take(r.ien);
    }
  }
  // Worked out before the cut, which would otherwise hide that anything was left over: 5 found
  // with MAX 3 keeps 3 and reports more.
  const bool more = max && int(found.size()) > *max;
  if (more) {
    found.resize(size_t(*max));
    WriteMore(reply, QString(), QString());
  }
  WriteSectioned(reply, data, def, shape, found);
  return reply.Finish();
}

}  // namespace quillet::devserver
