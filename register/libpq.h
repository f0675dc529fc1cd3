// libpq, opened the first time a PostgreSQL register is named rather than linked: a
// program that never uses one (a plain radwrite, a run on SQLite) does not map libpq
// and the two dozen libraries it brings (TLS, Kerberos, LDAP), about 5 ms of each start.
#pragma once

#include <libpq-fe.h>

#include <string>

// Every libpq function the register calls. Pipeline mode (PQenterPipelineMode...) came
// with libpq 14: an older libpq is refused when it is loaded, not at the first statement.
#define SUITE_LIBPQ_FUNCTIONS(X)                                                          \
  X(PQconnectdb) X(PQreset) X(PQfinish) X(PQstatus) X(PQerrorMessage) X(PQsocket)         \
  X(PQsetNoticeProcessor) X(PQconninfoParse) X(PQconninfoFree) X(PQfreemem)               \
  X(PQescapeIdentifier) X(PQexec) X(PQexecPrepared) X(PQenterPipelineMode)                \
  X(PQexitPipelineMode) X(PQpipelineStatus) X(PQpipelineSync) X(PQsendQueryParams)        \
  X(PQsendPrepare) X(PQsendQueryPrepared) X(PQgetResult) X(PQresultStatus) X(PQclear)     \
  X(PQmakeEmptyPGresult) X(PQresultErrorMessage) X(PQresultErrorField) X(PQntuples)       \
  X(PQnfields) X(PQftype) X(PQgetisnull) X(PQgetvalue) X(PQgetlength) X(PQcmdTuples)      \
  X(PQconsumeInput) X(PQnotifies) X(PQtransactionStatus) X(PQuser)

// libpq's functions under their own names, with their own types.
struct Libpq {
#define SUITE_LIBPQ_MEMBER(name) decltype(&::name) name;
  SUITE_LIBPQ_FUNCTIONS(SUITE_LIBPQ_MEMBER)
#undef SUITE_LIBPQ_MEMBER
};

// The soname opened: Debian's libpq5 installs it, and the package depends on it.
constexpr const char* LIBPQ_SONAME = "libpq.so.5";

// libpq, loaded at the first call (any thread; later calls give the same, and it is
// never unloaded); nullptr when it cannot be loaded or lacks a function above, with the
// loader's reason in `why` ("libpq.so.5: cannot open shared object file: ...").
const Libpq* libpq(std::string* why = nullptr);

// What a register that cannot be used without libpq is told:
// "the register NAME needs libpq (Debian's libpq5): WHY".
std::string libpq_missing(const std::string& register_name, const std::string& why);
