/*
 * Turns failure numbers into the codes, short names and messages that an EBrokerError carries. An
 * errno value or getaddrinfo() result is first mapped to a Windows Sockets number; MakeBrokerError
 * then looks up that number's name and builds the message from it. The constant tables are
 * searched from the top and the first match wins. No state is kept here, but one getaddrinfo()
 * result makes the code read errno, so that call has to come straight after the failure.
 */
#include "wire/broker_error.h"

#include <netdb.h>

#include <cerrno>

namespace quillet {
namespace {

struct CodeName {
  int code;
  const char* name;
};

constexpr CodeName kSocketNames[] = {
    {10004, "WSAEINTR"},           {10014, "WSAEFAULT"},
    {10022, "WSAEINVAL"},          {10024, "WSAEMFILE"},
    {10035, "WSAEWOULDBLOCK"},     {10036, "WSAEINPROGRESS"},
    {10037, "WSAEALREADY"},        {10038, "WSAENOTSOCK"},
    {10039, "WSAEDESTADDRREQ"},    {10040, "WSAEMSGSIZE"},
    {10041, "WSAEPROTOTYPE"},      {10042, "WSAENOPROTOOPT"},
    {10043, "WSAEPROTONOSUPPORT"}, {10044, "WSAESOCKTNOSUPPORT"},
    {10045, "WSAEOPNOTSUPP"},      {10046, "WSAEPFNOSUPPORT"},
    {10047, "WSAEAFNOSUPPORT"},    {10048, "WSAEADDRINUSE"},
    {10049, "WSAEADDRNOTAVAIL"},   {10050, "WSAENETDOWN"},
    {10051, "WSAENETUNREACH"},     {10052, "WSAENETRESET"},
    {10053, "WSAECONNABORTED"},    {10054, "WSAECONNRESET"},
    {10055, "WSAENOBUFS"},         {10056, "WSAEISCONN"},
    {10057, "WSAENOTCONN"},        {10058, "WSAESHUTDOWN"},
    {10059, "WSAETOOMANYREFS"},    {10060, "WSAETIMEDOUT"},
    {10061, "WSAECONNREFUSED"},    {10062, "WSAELOOP"},
    {10063, "WSAENAMETOOLONG"},    {10064, "WSAEHOSTDOWN"},
    {10065, "WSAEHOSTUNREACH"},    {10066, "WSAENOTEMPTY"},
    {10067, "WSAEPROCLIM"},        {10068, "WSAEUSERS"},
    {10069, "WSAEDQUOT"},          {10070, "WSAESTALE"},
    {10071, "WSAEREMOTE"},         {10091, "WSASYSNOTREADY"},
    {10092, "WSAVERNOTSUPPORTED"}, {10093, "WSANOTINITIALISED"},
    {11001, "WSAHOST_NOT_FOUND"},  {11002, "WSATRY_AGAIN"},
    {11003, "WSANO_RECOVERY"},     {11004, "WSANO_DATA"},
};

// These names are whole sentences and end up in the message as they stand, including the lone
// carriage return in 20006.
constexpr CodeName kBrokerNames[] = {
    {20001, "Insufficient Heap"},
    {20002, "M Error - Use ^QVER"},
    {20004, "Sign-on was not completed."},
    {20005, "BrokerConnections list could not be created"},
    {20006, "RpcVersion cannot be empty.\rDefault is 0 (zero)."},
    {20008, "Server unable to read input data correctly."},
    {20100, "System was out of memory, executable file was corrupt, or relocations were invalid."},
    {20102, "File was not found."},
    {20103, "Path was not found."},
    {20105, "Attempt was made to dynamically link to a task, or there was a sharing or "
            "network-protection error."},
    {20106, "Library required separate data segments for each task."},
    {20108, "There was insufficient memory to start the application."},
    {20110, "Windows version was incorrect."},
    {20111, "Executable file was invalid. Either it was not a Windows application or there "
            "was an error in the .EXE image."},
    {20112, "Application was designed for a different operating system."},
    {20201, "Remote procedure not registered to application."},
};

struct ErrnoCode {
  int err;
  int code;
};

// Two errno values may share a code: EBADF joins ENOTSOCK at 10038 and EPIPE joins ECONNRESET at
// 10054. The mapping therefore can't be reversed to recover the errno.
constexpr ErrnoCode kErrnoCodes[] = {
    {EINTR, 10004},           {EFAULT, 10014},          {EINVAL, 10022},
    {EMFILE, 10024},          {EAGAIN, 10035},          {EINPROGRESS, 10036},
    {EALREADY, 10037},        {ENOTSOCK, 10038},        {EBADF, 10038},
    {EDESTADDRREQ, 10039},    {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},     {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},      {EPFNOSUPPORT, 10046},    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},      {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},
    {ENETUNREACH, 10051},     {ENETRESET, 10052},       {ECONNABORTED, 10053},
    {ECONNRESET, 10054},      {EPIPE, 10054},           {ENOBUFS, 10055},
    {EISCONN, 10056},         {ENOTCONN, 10057},        {ESHUTDOWN, 10058},
    {ETOOMANYREFS, 10059},    {ETIMEDOUT, 10060},       {ECONNREFUSED, 10061},
    {ELOOP, 10062},           {ENAMETOOLONG, 10063},    {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065},    {ENOTEMPTY, 10066},       {EUSERS, 10068},
    {EDQUOT, 10069},          {ESTALE, 10070},          {EREMOTE, 10071},
};

}  // namespace

QString BrokerErrorMnemonic(int code) {
  for (const auto& e : kSocketNames)
    if (e.code == code) return QString::fromLatin1(e.name);
  for (const auto& e : kBrokerNames)
    if (e.code == code) return QString::fromLatin1(e.name);
  // A gap in the tables ends here too: 20003 gives "20003".
  return QString::number(code);
}

// This is a plain range test, so it also accepts numbers that have no name, such as 10080.
bool IsSocketErrorCode(int code) { return code >= 10004 && code <= 11004; }

int SocketCodeNamed(const QString& mnemonic) {
  // The match is exact and case-sensitive, and only socket names are searched. The decimal text
  // that BrokerErrorMnemonic gives for an unnamed code comes back as 0, not as that code.
  for (const auto& e : kSocketNames)
    if (mnemonic == QLatin1String(e.name)) return e.code;
  return 0;
}

QString BrokerErrorMessage(const QString& action, const QString& mnemonic) {
  return QStringLiteral("Error encountered.\r\nFunction was: ") + action +
         QStringLiteral("\r\nError was: ") + mnemonic;
}

// Returns the error without throwing it. Action "connect" with code 10061 gives the mnemonic
// WSAECONNREFUSED, which becomes both the last line of the message and the Mnemonic field.
EBrokerError MakeBrokerError(const QString& action, int code) {
  const QString mnemonic = BrokerErrorMnemonic(code);
  return EBrokerError(BrokerErrorMessage(action, mnemonic), action, code, mnemonic);
}

int WinsockCodeFromErrno(int err) {
  // The table lists only EAGAIN, so a platform where EWOULDBLOCK has another value would otherwise
  // miss 10035.
  if (err == EWOULDBLOCK) err = EAGAIN;
  for (const auto& e : kErrnoCodes)
    if (e.err == err) return e.code;
  // ENOENT, for example, stays a small number that IsSocketErrorCode rejects and whose mnemonic is
  // just its digits.
  return err;
}

int WinsockCodeFromAddrInfoError(int eai) {
  switch (eai) {
    case EAI_NONAME:
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return 11001;
#ifdef EAI_NODATA
    case EAI_NODATA:
      return 11004;
#endif
    case EAI_AGAIN:
      return 11002;
    case EAI_FAIL:
      return 11003;
    // The real cause is in errno, which any library call made since getaddrinfo() may have
    // overwritten.
    case EAI_SYSTEM:
      return WinsockCodeFromErrno(errno);
    default:
      // Remaining results, such as EAI_MEMORY, count as a non-recoverable look-up failure.
      return 11003;
  }
}

}  // namespace quillet
