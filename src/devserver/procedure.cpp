/*
 * Takes a decoded call to its answer: Dispatch finds the entry by name, holds its access level
 * against the session, and only then runs the handler. Handlers read arguments through Request and
 * build answers with the Reply factories. Refusals and caught exceptions become Reply values too,
 * so the caller handles one type. The table has no lock, so registration must be finished before
 * several workers dispatch.
 */
#include "devserver/procedure.h"

#include "devserver/test_engine.h"
#include "platform/exception.h"

#include <exception>

namespace quillet::devserver {

// Scans in the order sent, so the first of two equal subscripts wins.
QString RequestParam::Entry(const QString& subscript) const {
  for (const auto& [sub, value] : entries)
    if (sub == subscript) return value;
  return {};
}

// The pointer leads into `params` and is good only while that list is unchanged.
const RequestParam* Request::Param(int index) const {
  return index >= 0 && index < params.size() ? &params[index] : nullptr;
}

QString Request::Value(int index) const {
  const RequestParam* p = Param(index);
  return p ? p->value : QString();
}

// Defined here, where TestEngine is a complete type, because destroying the unique_ptr needs its
// definition.
Session::Session() = default;
Session::~Session() = default;
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;

Reply Reply::Text(QString text) { return Reply(Kind::Data, std::move(text)); }

Reply Reply::Lines(const QStringList& lines) {
  QString text;
  for (const QString& line : lines) {
    text += line;
    text += QStringLiteral("\r\n");
  }
  return Reply(Kind::Data, text);
}

Reply Reply::MError(QString description) { return Reply(Kind::MError, std::move(description)); }

Reply Reply::SecurityError(QString text) { return Reply(Kind::SecurityError, std::move(text)); }

void ProcedureTable::Register(const QString& name, ProcedureHandler handler, Access access,
                              const QString& context) {
  entries_[name] = Entry{std::move(handler), access, context};
}

const ProcedureTable::Entry* ProcedureTable::Find(const QString& name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

QStringList ProcedureTable::Names() const {
  QStringList names;
  for (const auto& [name, entry] : entries_) names << name;
  return names;
}

Reply ProcedureTable::Dispatch(CallContext& call) const {
  const QString& name = call.request.name;
  const Entry* entry = Find(name);
  if (!entry)
    return Reply::SecurityError(
        QStringLiteral("Remote Procedure '%1' doesn't exist on the server.").arg(name));
  if (entry->access != Access::Anyone && !call.session.signedOn)
    return Reply::SecurityError(
        QStringLiteral("Remote Procedure '%1' needs a signed-on session.").arg(name));
  if (entry->access == Access::Context && call.session.context != entry->context)
    return Reply::SecurityError(
        QStringLiteral("Remote Procedure '%1' is not allowed in the current context; it needs "
                       "the option %2.")
            .arg(name, entry->context));
  // Exceptions of other types are not caught and pass on to the caller.
  try {
    return entry->handler(call);
  } catch (const quillet::Exception& e) {
    return Reply::MError(e.message());
  } catch (const std::exception& e) {
    return Reply::MError(QString::fromLocal8Bit(e.what()));
  }
}

}  // namespace quillet::devserver
