/*
 * Scrambles text by swapping each character's place in one table row for the same place in
 * another, and reverses that from two marker characters put around the result. The table is
 * settled on first use: the built-in one, or a file named in the registry if it passes the checks.
 * It is kept in the shared wire state with the text of any problem, where the overloads without a
 * table argument find it. Reloading repeats that choice; the overloads given a table leave that
 * state alone.
 */
#include "wire/scramble.h"

#include <algorithm>

#include <QFile>
#include <QRandomGenerator>
#include <QtGlobal>

#include "platform/registry.h"
#include "wire/internal/wire_state.h"
#include "wire/m_text.h"

namespace quillet {

namespace {

// Every printable character but "^", shuffled once, twenty times over.
const char* const kBuiltInRows[kScrambleRows] = {
    "DUoNkBI*82:KO;|xl1S}tW-XHFT].9%A3'&wbvmC `dpVy7ZPYjLJq{$c0\"r(R[au/?)_5=@g\\6>G#f4s!~Mi<zhQE,e+n",
    "@=<+BI_j|i7d&ToSe1?FVAPC94Z#:pQ2M3L` Hz!ltyKb0;-rcJ\"8}RkN('{wnU~/5])*Ymqv%Ouf$hW\\ED>Xx.Gas6g,[",
    ",N5(eCr!Kj_1Y{pl)h][o.AVXI#L8k6MJ& %b20aRy?\\gWBDs3SfEPwcO<miT$7:4='u>nQv-}UZG+qzxt~H|/9\";`d*F@",
    "jACn'+!my(w]IZPVSL,YvM\"K`Dh[WB-)tO;JQ Rrc*$E}5/&z1Tk?#8u|q.>g6=o_%aF4\\{b3U7@~f:i9esxpNl0G<X2Hd",
    "76!X`Z9TVhY(*p4iSd&Eo3O:a\\?KW@lP.bku$>J|I+j]xfnD0BQ\" L<Fget5s1m8='UHr%Gv2-y{,cz;)MRw}~#_CN/qA[",
    "eZAX4<F9}KTt5GI'3! 6kyo8mbpP]7U*CLvz[_n~s,Wu+@;cOlxRd#0V=1)SE.M:f$j\\(wJ|?ai\"{N`Q>D%q-YrHB2/g&h",
    "iVf1MAF`54&0m<Ph>yc\"7\\kU]|OBLoKRGIY%@dWSlr}NtTEb#p;HeZ8{(qsvjaw ?)C9',*+2gxJQ/[.u6n=_$3:-D!Xz~",
    "ue'[LpU i<rK]2.fY*m_Jn(Dy@+>9O=v-aoP4!,IEs&QtzSRq;6#V)?~l8k}1CdgGj3{|x5B%WcbhMwZF0A\"/7$\\XN:H`T",
    "%cf\"Kg,j4<#qIn(.h?=7*vL3slWRm\\Gu]w/r+S[UFe5xTNXy-|z0}EM6$iVP':YC)>DHBb2A~`8kOtdJ1pao&_9Q ;Z@!{",
    "cW>l0%G@Cg}ZR+$B,<9I?)4jkrHF7w.vOJq1s_hY\\M6x]U2tLSd[-muDf#{Kb 5\"no~`!/P=VNAa|8pei'yQz*T:;3(X&E",
    "zw6=rNT4W,p3I0VXn~D+-#B15ac\"[.?k*UJ%Lo|7 duFfhA]@9b_OHEl(`<eqQYS>GP\\$2;{&xmZyg}vRi/)':M8CK!jts",
    "O7E#q4jyGF+U_\\oS%}W~Vf-aKg>*Ic{:TP !9h,DH')M?[LYd`53zn10r.lpBNbmx<J;ks|=8X&/]eZQAR@$uC62wtv(i\"",
    "l&u5G6;FaSUZ`k*r8oC0b@EDew\\1xhc/BN_TtsjY2Qf+}]['XJ-OW,3 <R.=%!iz?g>\"yP{A4Hn(p$:LdVv9IMm7K#q|)~",
    "ik\"SsBh6T8%G'VQF. ;J/(EtOaeRD_z,-2$3o4cMWmy<urUCI0[*1!{X]ZlNg&p~|AP#Yvbf>LK`\\H}j+?nq97d:=5x)@w",
    "dI5Z/t`2@< rGefRz;\\wMqAUl>&|n#Xim%{_D'1bWCo,c)*Oa[0PJs4V-uTkB}L(j.3$y=E\"v~]g:86?x7FSYQ!NH+9pKh",
    "[!)\\Ob|.;u%Y MET*&'N3}7>-/,ghrXLH6<?(4CnRZ2met=wyxDA\"PW#+a{o$GkiBF:d`]IJ~0jKUV5_q@9csvQSlz1p8f",
    "DvK:zu\\`$_y'q?9t*pnkP{542x-b|8FB/(\"].I Vjl!ohdc=RG&ag~+YZS#6JeX<U0sC,}m)r3@MQ1TW7L[wA;O%HEf>iN",
    " J.NlIrjd=\\u@$cBhH47(:E1kw_&>v`<ia89U's6XW?y#tK-M},fC3mOpVbAFg[]nRo)TS\"{~+/5YG!Q|2xeZz%*L;0DqP",
    "eg$YtkNERalHF\\A5u|pPfm;[qd@j!i:1MIz?)Z.TX7Cn',&VJ#U]2}/x~%bQvyKc_B*{-9`D3 0GS4h8<L=Ow>rs6(+W\"o",
    "WZ=PqlVEDkf.yOK<_05oN~4vw8$6|pdzJ)G-{LIFHn/TMU,t2?a!&3>#B\\`r}7+9\"Cb(';hj1@[Y]i:%*cmueS QXRxgsA",
};

// A table file is 20 lines of 94 characters; anything much larger is not one.
constexpr qint64 kMaxTableFileSize = 64 * 1024;

ScrambleState& State() { return WireState().scramble; }

// The built-in table and an empty problem are stored first, so every way out leaves a complete
// table in use. A refused file also counts as settled: it is not tried again until
// ReloadScrambleTable.
void Settle() {
  ScrambleState& s = State();
  s.settled = true;
  s.table = BuiltInScrambleTable();
  s.problem.clear();
  const QString path = ReadRegistryText(RegistryRoot::LocalMachine, QString::fromLatin1(kScrambleTableKey),
                                        QString::fromLatin1(kScrambleTableValueName));
  // No path is the ordinary case, not a problem: the built-in table stays and nothing is reported.
  if (path.isEmpty()) return;
  QString why;
  if (auto table = LoadScrambleTableFile(path, &why)) {
    s.table = *table;
    return;
  }
  s.problem = QStringLiteral("Scramble table file \"%1\" refused: %2; the built-in table is used.").arg(path, why);
  qWarning("%s", qUtf8Printable(s.problem));
}

void EnsureSettled() {
  if (!State().settled) Settle();
}

}  // namespace

const ScrambleTable& BuiltInScrambleTable() {
  static const ScrambleTable table = [] {
    ScrambleTable t;
    for (int i = 0; i < kScrambleRows; ++i) t[size_t(i)] = QString::fromLatin1(kBuiltInRows[i]);
    return t;
  }();
  return table;
}

// Stops at the first fault and writes the reason to error, which may be null. On success error is
// left untouched.
std::optional<ScrambleTable> ParseScrambleTable(const QByteArray& content, QString* error) {
  auto fail = [&](const QString& why) -> std::optional<ScrambleTable> {
    if (error) *error = why;
    return std::nullopt;
  };
  QList<QByteArray> lines = content.split('\n');
  // Only one empty piece is dropped, so a blank line after the last row still counts: 20 rows and
  // one blank line are refused as 21 lines.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();  // the final line break
  if (lines.size() != kScrambleRows) {
    return fail(QStringLiteral("it has %1 lines, not %2").arg(lines.size()).arg(kScrambleRows));
  }
  ScrambleTable table;
  QByteArray first_set;
  for (int i = 0; i < kScrambleRows; ++i) {
    QByteArray row = lines[i];
    if (row.endsWith('\r')) row.chop(1);
    const QString where = QStringLiteral("line %1").arg(i + 1);
    if (row.size() != kScrambleRowLength) {
      return fail(QStringLiteral("%1 has %2 characters, not %3").arg(where).arg(row.size()).arg(kScrambleRowLength));
    }
    // Indexed by character code, so the range check below has to come before the lookup.
    bool seen[128] = {};
    for (const char c : row) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 32 || u > 126) {
        return fail(QStringLiteral("%1 holds the character code %2, outside the printable range 32 to 126")
                        .arg(where)
                        .arg(u));
      }
      if (seen[u]) return fail(QStringLiteral("%1 holds \"%2\" twice").arg(where, QChar(u)));
      seen[u] = true;
    }
    // Sorted, two rows compare equal exactly when they hold the same characters. As no row repeats
    // one, each character then has one place in every row, which is what makes a translation
    // between two rows reversible.
    QByteArray set = row;
    std::sort(set.begin(), set.end());
    if (i == 0) {
      first_set = set;
    } else if (set != first_set) {
      return fail(QStringLiteral("%1 does not hold the same characters as line 1").arg(where));
    }
    table[size_t(i)] = QString::fromLatin1(row);
  }
  return table;
}

std::optional<ScrambleTable> LoadScrambleTableFile(const QString& path, QString* error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    if (error) *error = QStringLiteral("it cannot be read (%1)").arg(file.errorString());
    return std::nullopt;
  }
  // Asking for one byte over the limit shows that a file is too large without reading it whole:
  // 65536 bytes go on to the parser, 65537 do not.
  const QByteArray content = file.read(kMaxTableFileSize + 1);
  if (content.size() > kMaxTableFileSize) {
    if (error) *error = QStringLiteral("it is far larger than a table of 20 lines");
    return std::nullopt;
  }
  return ParseScrambleTable(content, error);
}

// Returns a copy, so a later reload does not change a table the caller already holds.
ScrambleTable ScrambleTableInUse() {
  EnsureSettled();
  return State().table;
}

// Settles again even if that was done before. An empty result means that the named file was
// accepted or none was named.
QString ReloadScrambleTable() {
  Settle();
  return State().problem;
}

QString ScrambleTableProblem() {
  EnsureSettled();
  return State().problem;
}

QString Encrypt(const QString& text, const ScrambleTable& table) {
  // A generator seeded once from the system: seeding from the clock at every
  // call would repeat itself for calls within one clock tick.
  QRandomGenerator* random = QRandomGenerator::global();
  const int r1 = int(random->bounded(kScrambleRows));
  int r2 = int(random->bounded(kScrambleRows - 1));  // uniform over the rows other than r1
  // Skips over r1: with r1 = 5, a draw of 4 stays 4, 5 becomes 6 and 18 becomes 19. Equal rows
  // would leave the text as it was.
  if (r2 >= r1) ++r2;
  // The markers are codes 32 to 51, so row 0 is written as a space. Trimming the result could
  // therefore lose a marker.
  return QChar(char16_t(32 + r1)) + Translate(text, table[size_t(r1)], table[size_t(r2)]) +
         QChar(char16_t(32 + r2));
}

QString Encrypt(const QString& text) {
  EnsureSettled();
  return Encrypt(text, State().table);
}

// Reads the rows from the markers and translates with them in the opposite order to Encrypt. Text
// without two valid markers gives nullopt. The table itself is not recorded in the text, so it
// must be the one used to encrypt.
std::optional<QString> Decrypt(const QString& scrambled, const ScrambleTable& table) {
  if (scrambled.size() < 2) return std::nullopt;
  const int r1 = scrambled.front().unicode() - 32;
  const int r2 = scrambled.back().unicode() - 32;
  if (r1 < 0 || r1 >= kScrambleRows || r2 < 0 || r2 >= kScrambleRows) return std::nullopt;
  return Translate(scrambled.mid(1, scrambled.size() - 2), table[size_t(r2)], table[size_t(r1)]);
}

std::optional<QString> Decrypt(const QString& scrambled) {
  EnsureSettled();
  return Decrypt(scrambled, State().table);
}

}  // namespace quillet
