#pragma once
// The parameters of a remote call: TParams (ordered, grows on index access),
// TParamRecord (one parameter) and TMult (the subscript/value pairs of a list
// parameter). Ownership follows Qt's parent chain: broker -> TParams ->
// TParamRecord -> TMult (named "Mult"). Subscripts are unique and compared
// without regard to case; look-ups by subscript are hashed, never scanned.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <vector>

namespace quillet {

// The kind of a parameter; the ordinals (0..6) are part of the model.
enum class TParamType { literal, reference, list, global, empty, stream, undefined };

// "literal", "reference", ... as the kind is written in messages.
QString ParamTypeName(TParamType type);

// An ordered set of subscript/value pairs.
//
// Subscripts keep the case they were first written with; a later write that
// differs only in case updates that entry. Case is compared on the Unicode
// case-folded text, and a sorted set is ordered by the folded text, code unit
// by code unit (plain, stable and locale-free).
//
// A sorted set takes new entries in at once but puts them in place lazily,
// before anything that depends on the order is read, so filling a large
// sorted set costs O(n log n) rather than O(n^2).
class TMult : public QObject {
  Q_OBJECT

 public:
  struct Entry {
    QString subscript;
    QString value;
    QString folded;  // the case-folded subscript: the identity of the entry
  };

  // Writes through `mult[s] = v`, reads through `QString v = mult[s]`.
  class Ref {
   public:
    Ref(TMult& mult, QString subscript) : mult_(mult), subscript_(std::move(subscript)) {}
    operator QString() const { return mult_.MultArray(subscript_); }
    Ref& operator=(const QString& value) {
      mult_.SetMultArray(subscript_, value);
      return *this;
    }
    // m["a"] = m["b"] copies the value, not the reference.
    Ref& operator=(const Ref& other) { return *this = QString(other); }

   private:
    TMult& mult_;
    QString subscript_;
  };

  explicit TMult(QObject* owner = nullptr);
  ~TMult() override;

  // The value under `subscript`. A missing subscript raises EGeneralError
  // with the text "<Name>[<S>]\r\nis undefined", prefixed with
  // "<Broker>.Param[<k>]." when this set belongs to a parameter of a broker's
  // list (a parent that inherits quillet::TRPCBroker).
  QString MultArray(const QString& subscript) const;
  // Updates the entry with that subscript (any case), else adds one: at the
  // end, or at its sorted place when Sorted().
  void SetMultArray(const QString& subscript, const QString& value);
  Ref operator[](const QString& subscript) { return Ref(*this, subscript); }
  QString operator[](const QString& subscript) const { return MultArray(subscript); }

  int Count() const { return int(entries_.size()); }
  QString First() const;
  QString Last() const;
  bool Sorted() const { return sorted_; }
  // Turning sorting on re-orders the present entries; turning it off keeps
  // the order they have.
  void SetSorted(bool sorted);

  // 0-based position of the entry, -1 when absent.
  int Position(const QString& subscript) const;
  // Subscript at a 0-based position; empty when outside 0..Count()-1.
  QString Subscript(int position) const;
  // The neighbour of `start` in the present order: with an empty start,
  // Last() when direction <= 0 else First(); otherwise the next entry for
  // direction > 0, the previous for direction < 0, and empty past either end,
  // for direction 0 or for a start that is absent.
  QString Order(const QString& start, int direction) const;

  // Clears, then copies each entry of another TMult in its order (Sorted is
  // not copied). Any other source raises ETypeError after clearing.
  // Assigning a set to itself leaves it as it is.
  void Assign(const QObject* source);
  // Clears, then line i becomes the value of subscript "i" (decimal).
  void Assign(const QStringList& lines);
  void Clear();

  // All entries in the present order.
  const std::vector<Entry>& Entries() const {
    EnsureOrdered();
    return entries_;
  }
  // Visits the entries exactly as a walk from First() with Order(s, 1)
  // does: in order, ending before the first entry whose subscript is empty.
  // `visit(const QString& subscript, QString& value)` may change the value
  // in place. Returns the number of entries visited.
  template <typename Visit>
  int Walk(Visit&& visit) {
    EnsureOrdered();
    int n = 0;
    for (Entry& e : entries_) {
      if (e.subscript.isEmpty()) break;
      visit(static_cast<const QString&>(e.subscript), e.value);
      ++n;
    }
    return n;
  }

 private:
  int Find(const QString& folded) const;  // index in entries_, -1 when absent
  void EnsureOrdered() const;
  void Reindex(int from) const;
  QString MissingSubscriptMessage(const QString& subscript) const;

  // Entries in order, except that with sorted_ the ones from unsorted_from_
  // on are still waiting to be merged in.
  mutable std::vector<Entry> entries_;
  mutable QHash<QString, int> index_;  // folded subscript -> index in entries_
  mutable int unsorted_from_ = 0;
  bool sorted_ = false;
};

// One parameter of a call. Made directly it is `literal`; made by the list on
// index access it is `undefined`.
class TParamRecord : public QObject {
  Q_OBJECT

 public:
  explicit TParamRecord(QObject* owner = nullptr);
  ~TParamRecord() override;

  const QString& Value() const { return value_; }
  void SetValue(const QString& value) { value_ = value; }
  TParamType PType() const { return ptype_; }
  void SetPType(TParamType type) { ptype_ = type; }
  // The record's own subscripted value, a child named "Mult" (made on first
  // use: most records are literals that never need one).
  TMult* Mult() const;

 private:
  friend class TParams;  // copies a record without making Mults it lacks

  QString value_;
  TParamType ptype_ = TParamType::literal;
  mutable TMult* mult_ = nullptr;
};

// The ordered parameter list. Positions may be empty; the list owns the
// records it holds. A position is bounded by 65534 (the count is a 16-bit
// number in the model), so a stray huge index cannot exhaust memory.
class TParams : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMaxIndex = 65534;

  explicit TParams(QObject* owner = nullptr);
  ~TParams() override;

  // The record at `index`, appending empty positions up to it and filling an
  // empty position with a new `undefined` record. A negative index or one
  // past kMaxIndex raises EIndexError.
  TParamRecord* GetParameter(int index);
  TParamRecord* operator[](int index) { return GetParameter(index); }
  TParamRecord* ParamArray(int index) { return GetParameter(index); }
  // Grows the list as GetParameter does, then stores `parameter` only when
  // position `index` is empty; a record already there is kept. Returns true
  // when stored: the list then owns the record. Otherwise the caller keeps
  // it. A record already held at another position of this list is not
  // stored twice.
  bool SetParameter(int index, TParamRecord* parameter);

  // Number of positions, empty ones included.
  int Count() const { return int(records_.size()); }
  // The record at `index` without growing or filling anything; null for an
  // empty position or an index outside the list. For walks over the list.
  TParamRecord* At(int index) const;
  // Position of `record` in this list, -1 when it is not held here.
  int IndexOf(const TParamRecord* record) const;

  // Destroys every record and empties the list.
  void Clear();
  // Clears, then copies kind, value and list entries of each position of
  // another TParams (filling its empty positions with `undefined` records,
  // as reading them does). Any other source raises ETypeError after
  // clearing. Assigning a list to itself leaves it as it is.
  void Assign(QObject* source);

 private:
  // QPointer: a record deleted from outside leaves an empty position rather
  // than a dangling one.
  std::vector<QPointer<TParamRecord>> records_;
};

}  // namespace quillet
