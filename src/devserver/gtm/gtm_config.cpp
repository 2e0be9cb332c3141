/*
 * Turns the JSON "engine" section into GtmEngineSettings and converts routine search paths between
 * text and entries. ReadGtmEngineSettings refuses unknown keys first, then reads one setting at a
 * time and stops at the first bad one with a message that names its key. The output is filled
 * along the way, so it may be partly set when a reader returns false. Relative names are resolved
 * against the folder of the config. Rules that join several settings are checked only after those
 * settings have been read.
 */
#include "devserver/gtm/gtm_config.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonValue>
#include <QRegularExpression>

#include <cmath>

namespace quillet::devserver {
namespace {

// An absent or null key gives an empty string with *ok true, so callers must test *ok, not the
// result, to tell "not set" from "wrong". Whether the folder exists is not looked at here.
QString FolderSetting(const QJsonObject& section, const char* key, const QString& configDir,
                      bool* ok, QString* error) {
  *ok = true;
  const QJsonValue v = section.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) return QString();
  if (!v.isString() || v.toString().isEmpty()) {
    *ok = false;
    *error = QStringLiteral("engine.%1: expected a folder name").arg(QLatin1String(key));
    return QString();
  }
  // With configDir /etc/q, "tests" becomes /etc/q/tests, while an absolute name such as /srv/m
  // stays as it is.
  return QDir(configDir).absoluteFilePath(v.toString());
}

// A list of strings, each matching `valid`; `what` names one for the error.
bool NameList(const QJsonObject& section, const char* key, const QRegularExpression& valid,
              const char* what, QStringList* out, QString* error) {
  const QJsonValue v = section.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) return true;
  if (!v.isArray()) {
    *error = QStringLiteral("engine.%1: expected a list of %2s").arg(QLatin1String(key), QLatin1String(what));
    return false;
  }
  const QJsonArray list = v.toArray();
  for (qsizetype i = 0; i < list.size(); ++i) {
    const QString name = list[i].toString();
    // toString() turns a number into an empty text, so the type is tested as well as the pattern.
    // The index in the message counts from 0: ["A", 5] is refused at [1], and "A" is already in
    // *out by then.
    if (!list[i].isString() || !valid.match(name).hasMatch()) {
      *error = QStringLiteral("engine.%1[%2]: not a %3").arg(QLatin1String(key)).arg(i).arg(QLatin1String(what));
      return false;
    }
    out->append(name);
  }
  return true;
}

const QRegularExpression& VariableName() {
  static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
  return re;
}

}  // namespace

// An empty path is refused too: between the blanks of a routine path it would simply vanish.
bool FitsRoutinePath(const QString& path) {
  for (QChar c : path) {
    if (c.isSpace() || c == u'(' || c == u')') return false;
  }
  return !path.isEmpty();
}

// Four names are compared whole and by case; the engine's other variables are known by their
// prefix alone.
bool IsEngineVariable(const QString& name) {
  static const QStringList kOwn = {QStringLiteral("gtm_dist"), QStringLiteral("gtmroutines"),
                                   QStringLiteral("gtmgbldir"), QStringLiteral("gtm_chset")};
  return kOwn.contains(name) || name.startsWith(QLatin1String("quillet_gtm_"));
}

// Walks the text once with the cursor i, which both helpers below move. "obj*(s1 s2) lib.so" gives
// a folder with autoRelink and two sources, then a library. Each entry is checked and appended
// before the next is read, so a later error leaves the earlier ones in *out.
bool ParseRoutinePath(const QString& text, const QString& baseDir, QList<RoutinePathEntry>* out,
                      QString* error) {
  const auto absolute = [&](const QString& p) { return QDir::cleanPath(QDir(baseDir).absoluteFilePath(p)); };
  const auto fail = [&](const QString& why) {
    *error = QStringLiteral("engine.routinePath: %1").arg(why);
    return false;
  };
  qsizetype i = 0;
  const qsizetype n = text.size();
  auto skipBlanks = [&] {
    while (i < n && text[i].isSpace()) ++i;
  };
  // Stops at a blank or parenthesis without passing it. An empty result therefore means that the
  // cursor already stood on one, or at the end.
  auto word = [&] {
    const qsizetype start = i;
    while (i < n && !text[i].isSpace() && text[i] != u'(' && text[i] != u')') ++i;
    return text.mid(start, i - start);
  };
  skipBlanks();
  if (i == n) return fail(QStringLiteral("empty"));
  while (i < n) {
    RoutinePathEntry e;
    QString objects = word();
    // The cursor is neither at the end nor on a blank here, so an empty word means a parenthesis,
    // and text[i] can be read for the message.
    if (objects.isEmpty()) return fail(QStringLiteral("\"%1\" where a folder was expected").arg(text[i]));
    if (objects.endsWith(u'*')) {
      e.autoRelink = true;
      objects.chop(1);
    }
    e.objects = absolute(objects);
    if (i < n && text[i] == u'(') {
      ++i;
      // Each round takes one source folder or the closing parenthesis. "obj()" is accepted and
      // leaves the sources empty, which RoutinePathText writes back as "obj()".
      for (;;) {
        skipBlanks();
        if (i == n) return fail(QStringLiteral("a \"(\" is not closed"));
        if (text[i] == u')') {
          ++i;
          break;
        }
        const QString source = word();
        if (source.isEmpty()) return fail(QStringLiteral("\"(\" inside a source list"));
        e.sources << absolute(source);
      }
      // Without this, "a(b)c" would be read as two entries.
      if (i < n && !text[i].isSpace()) return fail(QStringLiteral("a blank must follow \")\""));
    } else if (i < n && text[i] == u')') {
      return fail(QStringLiteral("a \")\" without its \"(\""));
    } else if (objects.endsWith(QLatin1String(".so"))) {
      // The ending counts only when no source list follows: "x.so(src)" is taken as an object
      // folder.
      e.library = true;
    } else {
      e.sources << e.objects;
    }
    // A library cannot be relinked automatically, so "lib.so*" is refused even if the file exists.
    if (e.library && (e.autoRelink || !QFileInfo(e.objects).isFile())) {
      return fail(QStringLiteral("the library %1 does not exist").arg(e.objects));
    }
    if (!e.library && !QFileInfo(e.objects).isDir()) {
      return fail(QStringLiteral("the object folder %1 does not exist").arg(e.objects));
    }
    // The words were cut at blanks and parentheses, so such a character can only have come from
    // baseDir, put in front of a relative name. That is why the absolute path is tested, not the
    // word.
    for (const QString& s : e.sources) {
      if (!QFileInfo(s).isDir()) return fail(QStringLiteral("the source folder %1 does not exist").arg(s));
      if (!FitsRoutinePath(s)) return fail(QStringLiteral("%1: GT.M cannot name a path with blanks or parentheses").arg(s));
    }
    if (!FitsRoutinePath(e.objects)) {
      return fail(QStringLiteral("%1: GT.M cannot name a path with blanks or parentheses").arg(e.objects));
    }
    out->append(e);
    // Moves on to the next entry or to the end, so that trailing blanks do not start an empty
    // entry.
    skipBlanks();
  }
  return true;
}

// The inverse of ParseRoutinePath, with absolute paths. A folder that is its own only source is
// written in the short form: "/a/r" rather than "/a/r(/a/r)", but "/a/obj(/a/src)" in full.
QString RoutinePathText(const QList<RoutinePathEntry>& entries) {
  QStringList parts;
  for (const RoutinePathEntry& e : entries) {
    QString part = e.objects + (e.autoRelink ? QStringLiteral("*") : QString());
    if (!e.library && !(e.sources.size() == 1 && e.sources[0] == e.objects)) {
      part += u'(' + e.sources.join(u' ') + u')';
    }
    parts << part;
  }
  return parts.join(u' ');
}

bool ReadGtmEngineSettings(const QJsonObject& section, const QString& configDir,
                           GtmEngineSettings* out, QString* error) {
  // A misspelt key must not pass unnoticed; "kind" and "delimiter" are the
  // server's own.
  static const QStringList kKeys = {
      QStringLiteral("kind"),           QStringLiteral("delimiter"),       QStringLiteral("routines"),
      QStringLiteral("gtmDist"),        QStringLiteral("workFolder"),      QStringLiteral("tagTimeLimit"),
      QStringLiteral("coverage"),       QStringLiteral("routinePath"),     QStringLiteral("globalDirectory"),
      QStringLiteral("writableRegions"), QStringLiteral("databaseCopy"),   QStringLiteral("environment"),
      QStringLiteral("passEnvironment")};
  for (const QString& key : section.keys()) {
    if (!kKeys.contains(key)) {
      *error = QStringLiteral("engine.%1: unknown key").arg(key);
      return false;
    }
  }
  bool ok = true;
  out->routinesDir = FolderSetting(section, "routines", configDir, &ok, error);
  if (!ok) return false;
  // The one setting without a default: all others may be left out.
  if (out->routinesDir.isEmpty()) {
    *error = QStringLiteral("engine.routines: the GT.M engine needs the folder of the test routines");
    return false;
  }
  out->gtmDist = FolderSetting(section, "gtmDist", configDir, &ok, error);
  if (!ok) return false;
  out->workFolder = FolderSetting(section, "workFolder", configDir, &ok, error);
  if (!ok) return false;
  out->coverageFile = FolderSetting(section, "coverage", configDir, &ok, error);
  // The helper speaks of a folder name, which would mislead here, so its message is replaced.
  if (!ok) {
    *error = QStringLiteral("engine.coverage: expected a file name");
    return false;
  }
  const QJsonValue limit = section.value(QLatin1String("tagTimeLimit"));
  if (!limit.isUndefined()) {
    const double seconds = limit.toDouble(-1);
    // Written as !(seconds > 0) so that a value that is not a number fails too. The upper bound of
    // 86400 is one day.
    if (!limit.isDouble() || !(seconds > 0) || seconds > 86400) {
      *error = QStringLiteral("engine.tagTimeLimit: expected seconds, more than 0");
      return false;
    }
    out->tagTimeLimit = std::chrono::milliseconds(std::llround(seconds * 1000));
    // A limit of 0.0003 seconds passes the check above but rounds to 0 ms; it is raised to 1 ms so
    // that an accepted limit is never zero.
    if (out->tagTimeLimit.count() == 0) out->tagTimeLimit = std::chrono::milliseconds(1);
  }

  const QJsonValue path = section.value(QLatin1String("routinePath"));
  // Only an absent key is skipped. An explicit null is refused here, unlike in the folder settings
  // above.
  if (!path.isUndefined()) {
    if (!path.isString()) {
      *error = QStringLiteral("engine.routinePath: expected the application's routine path ($ZROUTINES syntax)");
      return false;
    }
    if (!ParseRoutinePath(path.toString(), configDir, &out->routinePath, error)) return false;
  }

  const QJsonValue gld = section.value(QLatin1String("globalDirectory"));
  if (!gld.isUndefined()) {
    if (!gld.isString() || gld.toString().isEmpty()) {
      *error = QStringLiteral("engine.globalDirectory: expected the file name of a global directory (.gld)");
      return false;
    }
    out->globalDirectory = QDir(configDir).absoluteFilePath(gld.toString());
    if (!QFileInfo(out->globalDirectory).isFile()) {
      *error = QStringLiteral("engine.globalDirectory: %1 does not exist").arg(out->globalDirectory);
      return false;
    }
  }
  // One leading character and up to 30 more, so a name has at most 31.
  static const QRegularExpression kRegion(QStringLiteral("^[A-Za-z%][A-Za-z0-9_%$]{0,30}$"));
  if (!NameList(section, "writableRegions", kRegion, "region name", &out->writableRegions, error)) return false;
  for (QString& region : out->writableRegions) region = region.toUpper();  // GDE keeps them so
  const QJsonValue copy = section.value(QLatin1String("databaseCopy"));
  if (!copy.isUndefined()) {
    // A value that is not a string becomes an empty text and ends in the error branch with the
    // unknown modes.
    const QString mode = copy.toString();
    if (mode == QLatin1String("connection")) {
      out->databaseCopy = DatabaseCopy::PerConnection;
    } else if (mode == QLatin1String("server")) {
      out->databaseCopy = DatabaseCopy::PerServer;
    } else if (mode == QLatin1String("none")) {
      out->databaseCopy = DatabaseCopy::None;
    } else {
      *error = QStringLiteral("engine.databaseCopy: expected \"connection\", \"server\" or \"none\"");
      return false;
    }
  }
  // Presence counts, not the value: even "databaseCopy": "none" is refused when there is no global
  // directory.
  if (out->globalDirectory.isEmpty() &&
      (section.contains(QLatin1String("writableRegions")) || section.contains(QLatin1String("databaseCopy")))) {
    *error = QStringLiteral("engine.%1: needs \"globalDirectory\" (the engine's own database is private already)")
                 .arg(section.contains(QLatin1String("writableRegions")) ? QStringLiteral("writableRegions")
                                                                          : QStringLiteral("databaseCopy"));
    return false;
  }

  const QJsonValue env = section.value(QLatin1String("environment"));
  if (!env.isUndefined()) {
    if (!env.isObject()) {
      *error = QStringLiteral("engine.environment: expected an object of variable names and texts");
      return false;
    }
    const QJsonObject vars = env.toObject();
    for (auto it = vars.begin(); it != vars.end(); ++it) {
      // An empty text is a valid value; a number or null is not, and must be written as a string.
      if (!VariableName().match(it.key()).hasMatch() || !it.value().isString()) {
        *error = QStringLiteral("engine.environment.%1: expected a variable name and a text").arg(it.key());
        return false;
      }
      out->environment.insert(it.key(), it.value().toString());
    }
  }
  // The same names as in "environment", with one optional star at the end for a prefix.
  static const QRegularExpression kPassed(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*\\*?$"));
  if (!NameList(section, "passEnvironment", kPassed, "variable name", &out->passEnvironment, error)) {
    return false;
  }
  // Both ways of setting a variable are checked together, so neither can replace what the engine
  // sets. A name found in both is reported under "environment".
  QStringList named = out->environment.keys() + out->passEnvironment;
  for (const QString& name : named) {
    if (IsEngineVariable(name)) {
      *error = QStringLiteral("engine.%1: %2 is set by the engine itself")
                   .arg(out->environment.contains(name) ? QStringLiteral("environment") : QStringLiteral("passEnvironment"),
                        name);
      return false;
    }
  }
  return true;
}

}  // namespace quillet::devserver
