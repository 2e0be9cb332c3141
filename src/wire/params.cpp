/*
 * Holds the parameters of a call: a list of slots, a record per slot, and in a record an optional
 * keyed list of texts. The keyed list pairs a vector of entries with an index from case-folded
 * subscript to position, and puts off sorting until an operation depends on order. Ownership
 * follows the QObject tree, with records as children of the list and keyed lists as children of
 * their record. The slots are guarded pointers, so a record deleted elsewhere leaves an empty
 * slot, not a dangling one.
 */
#include "wire/params.h"

#include <algorithm>

#include "platform/exception.h"

namespace quillet {

namespace {

// Compares folded text, so order ignores case and is textual, not numeric: "10" sorts before "2".
// SetMultArray admits a folded subscript only once, so no two entries tie.
bool FoldedLess(const TMult::Entry& a, const TMult::Entry& b) { return a.folded < b.folded; }

// Class name without the namespace, as a user reads it in an error.
QString ShortClassName(const QObject* object) {
  // For "quillet::TParams" the text after the last colon is "TParams".
  if (!object) return QStringLiteral("nil");
  QString name = QString::fromLatin1(object->metaObject()->className());
  const int colon = name.lastIndexOf(QLatin1Char(':'));
  return colon >= 0 ? name.mid(colon + 1) : name;
}

}  // namespace

QString ParamTypeName(TParamType type) {
  switch (type) {
    case TParamType::literal: return QStringLiteral("literal");
    case TParamType::reference: return QStringLiteral("reference");
    case TParamType::list: return QStringLiteral("list");
    case TParamType::global: return QStringLiteral("global");
    case TParamType::empty: return QStringLiteral("empty");
    case TParamType::stream: return QStringLiteral("stream");
    case TParamType::undefined: return QStringLiteral("undefined");
  }
  return QString();
}

// ---------------------------------------------------------------- TMult

TMult::TMult(QObject* owner) : QObject(owner) {}
TMult::~TMult() = default;

// Expects a subscript that is already folded and gives -1 when it is absent.
int TMult::Find(const QString& folded) const {
  const auto it = index_.constFind(folded);
  return it == index_.constEnd() ? -1 : it.value();
}

void TMult::Reindex(int from) const {
  for (int i = from; i < int(entries_.size()); ++i) index_[entries_[i].folded] = i;
}

// In a sorted list the entries before unsorted_from_ are in order and those from there on were
// appended since. Merging just that tail spares a full sort after each insertion.
void TMult::EnsureOrdered() const {
  // Also makes sure the tail is not empty, which reading *mid below relies on.
  if (!sorted_ || unsorted_from_ >= int(entries_.size())) return;
  const auto mid = entries_.begin() + unsorted_from_;
  std::sort(mid, entries_.end(), FoldedLess);
  // Entries before the smallest new one keep their places and indexes.
  const int first_changed = int(std::lower_bound(entries_.begin(), mid, *mid, FoldedLess) - entries_.begin());
  std::inplace_merge(entries_.begin(), mid, entries_.end(), FoldedLess);
  unsorted_from_ = int(entries_.size());
  Reindex(first_changed);
}

QString TMult::MultArray(const QString& subscript) const {
  // No ordering is needed: the index matches the present positions even while a tail waits to be
  // sorted.
  const int i = Find(subscript.toCaseFolded());
  if (i < 0) throw EGeneralError(MissingSubscriptMessage(subscript));
  return entries_[i].value;
}

void TMult::SetMultArray(const QString& subscript, const QString& value) {
  QString folded = subscript.toCaseFolded();
  const int i = Find(folded);
  if (i >= 0) {
    // Replacing a value keeps the entry's place and its first spelling: setting "ABC" after "Abc"
    // leaves the subscript "Abc".
    entries_[i].value = value;
    return;
  }
  // Inserted before the push, while the size is still the position the new entry will get, and
  // before `folded` is moved from.
  index_.insert(folded, int(entries_.size()));
  entries_.push_back(Entry{subscript, value, std::move(folded)});
  // An unsorted list counts new entries as settled, so insertion order stays; a sorted one leaves
  // them in the tail for EnsureOrdered.
  if (!sorted_) unsorted_from_ = int(entries_.size());
}

QString TMult::First() const {
  EnsureOrdered();
  return entries_.empty() ? QString() : entries_.front().subscript;
}

QString TMult::Last() const {
  EnsureOrdered();
  return entries_.empty() ? QString() : entries_.back().subscript;
}

void TMult::SetSorted(bool sorted) {
  if (sorted == sorted_) return;
  if (sorted) {
    sorted_ = true;
    unsorted_from_ = 0;  // re-order everything present
    EnsureOrdered();
  } else {
    // Must come before the flag is cleared, as EnsureOrdered does nothing on an unsorted list and
    // the pending tail would stay out of order.
    EnsureOrdered();
    sorted_ = false;
  }
}

int TMult::Position(const QString& subscript) const {
  // Sorting can move entries, so it has to happen before the position is looked up.
  EnsureOrdered();
  return Find(subscript.toCaseFolded());
}

QString TMult::Subscript(int position) const {
  EnsureOrdered();
  if (position < 0 || position >= int(entries_.size())) return QString();
  return entries_[position].subscript;
}

QString TMult::Order(const QString& start, int direction) const {
  // An empty start enters from an end: first for a positive direction, last for zero or negative.
  // With a start given, direction 0 yields empty text, as do an unknown subscript and a step past
  // either end.
  if (start.isEmpty()) return direction <= 0 ? Last() : First();
  const int p = Position(start);
  if (p < 0) return QString();
  if (p < Count() - 1 && direction > 0) return entries_[p + 1].subscript;
  if (p > 0 && direction < 0) return entries_[p - 1].subscript;
  return QString();
}

void TMult::Clear() {
  entries_.clear();
  index_.clear();
  unsorted_from_ = 0;
}

void TMult::Assign(const QObject* source) {
  if (source == this) return;  // clearing first would lose every entry
  // Clearing comes before the type check, so a source of the wrong class raises and leaves this
  // list empty.
  Clear();
  const auto* other = qobject_cast<const TMult*>(source);
  if (!other) {
    throw ETypeError(QStringLiteral("Cannot assign a %1 to a TMult").arg(ShortClassName(source)));
  }
  const std::vector<Entry>& from = other->Entries();
  entries_.reserve(from.size());
  index_.reserve(qsizetype(from.size()));
  // Entries go in through SetMultArray, which builds this list's own index and follows its own
  // sorted setting, not that of the source.
  for (const Entry& e : from) SetMultArray(e.subscript, e.value);
}

void TMult::Assign(const QStringList& lines) {
  Clear();
  entries_.reserve(size_t(lines.size()));
  index_.reserve(lines.size());
  // Lines get the subscripts "0", "1" and so on. In a sorted list of more than ten lines, "10"
  // then comes before "2".
  for (qsizetype i = 0; i < lines.size(); ++i) SetMultArray(QString::number(i), lines[i]);
}

QString TMult::MissingSubscriptMessage(const QString& subscript) const {
  const QString name = objectName().isEmpty() ? QStringLiteral("TMult_instance") : objectName();
  const QString message = name + QLatin1Char('[') + subscript + QStringLiteral("]\r\nis undefined");

  // The path is added only if the parents are a record, a parameter list and a broker in turn. A
  // missing "x" in the first parameter of an unnamed broker reads
  // "TRPCBroker_instance.Param[0].Mult[x]" before the line break.
  const auto* record = qobject_cast<const TParamRecord*>(parent());
  if (!record) return message;
  const auto* list = qobject_cast<const TParams*>(record->parent());
  if (!list) return message;
  const QObject* broker = list->parent();
  if (!broker || !broker->inherits("quillet::TRPCBroker")) return message;
  // The broker's own list is its child named "Param"; a broker that names
  // none is taken to own the record's list.
  const TParams* param = broker->findChild<const TParams*>(QStringLiteral("Param"), Qt::FindDirectChildrenOnly);
  if (!param) param = list;
  const int k = param->IndexOf(record);
  if (k < 0) return message;
  const QString b = broker->objectName().isEmpty() ? QStringLiteral("TRPCBroker_instance") : broker->objectName();
  return b + QStringLiteral(".Param[") + QString::number(k) + QStringLiteral("].") + message;
}

// ---------------------------------------------------------------- TParamRecord

TParamRecord::TParamRecord(QObject* owner) : QObject(owner) {}

// Created on first use, so a record without entries carries no list. The record becomes its parent
// and destroys it, and the name "Mult" shows up in the missing-subscript message.
TMult* TParamRecord::Mult() const {
  if (!mult_) {
    mult_ = new TMult(const_cast<TParamRecord*>(this));
    mult_->setObjectName(QStringLiteral("Mult"));
  }
  return mult_;
}

TParamRecord::~TParamRecord() = default;  // the Mult goes with its parent

// ---------------------------------------------------------------- TParams

TParams::TParams(QObject* owner) : QObject(owner) {}

TParams::~TParams() { Clear(); }

TParamRecord* TParams::GetParameter(int index) {
  if (index < 0 || index > kMaxIndex) {
    throw EIndexError(QStringLiteral("List index out of bounds (%1)").arg(index));
  }
  // Slots skipped by growing stay empty: asking for index 2 of a new list makes three slots but
  // one record.
  if (index >= Count()) records_.resize(size_t(index) + 1);
  QPointer<TParamRecord>& slot = records_[size_t(index)];
  // Also true when the record was deleted elsewhere; the slot then gets a fresh undefined one.
  if (!slot) {
    auto* record = new TParamRecord(this);
    record->SetPType(TParamType::undefined);
    slot = record;
  }
  return slot.data();
}

bool TParams::SetParameter(int index, TParamRecord* parameter) {
  if (index < 0 || index > kMaxIndex) {
    throw EIndexError(QStringLiteral("List index out of bounds (%1)").arg(index));
  }
  if (index >= Count()) records_.resize(size_t(index) + 1);
  // A false return leaves the parameter with its caller and an occupied slot as it was, but the
  // list may already have grown to the index.
  if (records_[size_t(index)] || !parameter) return false;
  // Held twice, it would be destroyed twice.
  if (IndexOf(parameter) >= 0) return false;
  // From here on the list owns the record.
  parameter->setParent(this);
  records_[size_t(index)] = parameter;
  return true;
}

// Unlike GetParameter it neither grows the list nor creates a record, and gives null for an empty
// slot or an index out of range.
TParamRecord* TParams::At(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return records_[size_t(index)].data();
}

int TParams::IndexOf(const TParamRecord* record) const {
  if (!record) return -1;
  for (size_t i = 0; i < records_.size(); ++i) {
    if (records_[i].data() == record) return int(i);
  }
  return -1;
}

void TParams::Clear() {
  // Taken out first: deleting a record must not find itself still listed.
  std::vector<QPointer<TParamRecord>> old;
  old.swap(records_);
  // If one deletion also destroys a later record, that guarded pointer has become null and
  // deleting it does nothing.
  for (QPointer<TParamRecord>& record : old) delete record.data();
  // Keep the storage of a usual list for the next call's parameters, unless
  // a deletion refilled the list meanwhile.
  old.clear();
  // Capacity 0 shows that nothing was added during the deletions. Up to 64 slots of storage are
  // kept; a larger block is released.
  if (records_.capacity() == 0 && old.capacity() <= 64) records_.swap(old);
}

void TParams::Assign(QObject* source) {
  if (source == this) return;  // clearing first would lose every parameter
  Clear();
  auto* other = qobject_cast<TParams*>(source);
  if (!other) {
    throw ETypeError(QStringLiteral("Cannot assign a %1 to a TParams").arg(ShortClassName(source)));
  }
  const int n = other->Count();
  for (int i = 0; i < n; ++i) {
    // Creates records in empty slots of the source, which is why the source is not const.
    TParamRecord* from = other->GetParameter(i);
    TParamRecord* to = GetParameter(i);
    to->SetValue(from->Value());
    to->SetPType(from->PType());
    // Tests the member directly, because calling Mult() on the source would create a list there.
    if (from->mult_) to->Mult()->Assign(from->mult_);  // a record without one has no entries
  }
}

}  // namespace quillet
