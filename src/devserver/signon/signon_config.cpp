/*
 * Turns the users and ccow sections of the config into the records the sign-on works with.
 * ReadUsers hands each array element to ReadUser, which reads it key by key through a ConfigObject
 * and calls Finish after the last key. Rules within one user are checked there, while the rule
 * that a DUZ is used once needs the whole list and so sits in ReadUsers.
 */
#include "devserver/signon/signon_config.h"

#include "devserver/config_reader.h"
#include "devserver/signon/code_hash.h"

#include <QSet>

namespace quillet::devserver {
namespace {

QString Indexed(const QString& place, qsizetype i) { return QStringLiteral("%1[%2]").arg(place).arg(i); }

QString Hash(ConfigObject& o, const QString& key) {
  const QString hash = o.RequiredText(key);
  QString why;
  if (!IsValidCodeHash(hash, &why))
    o.Fail(key, QStringLiteral("is not a code hash from --hash-code (%1)").arg(why));
  return hash;
}

UserConfig ReadUser(ConfigObject o) {
  UserConfig u;
  u.duz = o.RequiredText("duz");
  bool numeric = false;
  // toLongLong gives 0 for text that is no number or does not fit, so "12a" fails as surely as "0"
  // or "-3".
  if (u.duz.toLongLong(&numeric) <= 0 || !numeric)
    o.Fail("duz", QStringLiteral("must be a positive whole number"));
  u.name = o.RequiredText("name");
  u.standardName = o.Text("standardName");
  u.title = o.Text("title");
  u.serviceSection = o.Text("serviceSection");
  u.language = o.Text("language");
  u.dtime = o.Text("dtime", u.dtime);
  u.kzid = o.Text("kzid");
  u.accessHash = Hash(o, "accessHash");
  u.verifyHash = Hash(o, "verifyHash");
  u.options = o.TextList("options");
  const QJsonArray divisions = o.Array("divisions");
  QSet<QString> ids;
  int defaults = 0;
  for (qsizetype i = 0; i < divisions.size(); ++i) {
    ConfigObject d(divisions[i], Indexed(o.PlaceOf("divisions"), i));
    Division div;
    div.ien = d.Text("ien");
    div.name = d.RequiredText("name");
    div.id = d.RequiredText("id");
    div.isDefault = d.Bool("default", false);
    d.Finish();
    if (ids.contains(div.id)) d.Fail("id", QStringLiteral("is used by another division"));
    ids.insert(div.id);
    // A division without an ien gets its place in the list, counted from 1: the first becomes "1".
    if (div.ien.isEmpty()) div.ien = QString::number(i + 1);
    // The count goes up only for a division marked default, so the second such mark is the one
    // that fails.
    if (div.isDefault && ++defaults > 1) d.Fail("default", QStringLiteral("only one division can be the default"));
    u.divisions << div;
  }
  u.verifyExpired = o.Bool("verifyExpired", false);
  u.refused = o.Text("refused");
  // Left unset when the key is absent, which keeps "no greeting configured" apart from an empty
  // list.
  if (o.Has("greeting")) u.greeting = o.TextList("greeting");
  if (o.Has("greetingCount")) u.greetingCount = o.Text("greetingCount");
  o.Finish();
  return u;
}

}  // namespace

QList<UserConfig> ReadUsers(const QJsonArray& users) {
  QList<UserConfig> out;
  QSet<QString> duzs;
  for (qsizetype i = 0; i < users.size(); ++i) {
    UserConfig u = ReadUser(ConfigObject(users[i], Indexed("users", i)));
    if (duzs.contains(u.duz))
      throw ConfigError{Indexed("users", i) + ".duz", QStringLiteral("is used by another user")};
    duzs.insert(u.duz);
    out << u;
  }
  return out;
}

CcowSettings ReadCcow(const QJsonValue& section) {
  ConfigObject o(section, "ccow");
  CcowSettings c{o.Text("vaultName"), o.Text("vaultPassPart")};
  o.Finish();
  return c;
}

}  // namespace quillet::devserver
