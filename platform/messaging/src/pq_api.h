// libpq, loaded when the process first opens a PostgreSQL store (the
// toolkit's lazy_library.h): a server whose store is SQLite never maps it
// nor the two dozen libraries it brings.
#pragma once

#include <libpq-fe.h>

#include <string>

namespace messaging {

// The libpq functions the store uses.
#define MESSAGING_PQ_FUNCTIONS(X) \
    X(PQconnectdbParams)          \
    X(PQstatus)                   \
    X(PQtransactionStatus)        \
    X(PQerrorMessage)             \
    X(PQsocket)                   \
    X(PQfinish)                   \
    X(PQexec)                     \
    X(PQexecParams)               \
    X(PQresultStatus)             \
    X(PQresultErrorMessage)       \
    X(PQresultErrorField)         \
    X(PQclear)                    \
    X(PQntuples)                  \
    X(PQgetvalue)                 \
    X(PQgetisnull)                \
    X(PQgetlength)                \
    X(PQcmdTuples)                \
    X(PQunescapeBytea)            \
    X(PQfreemem)                  \
    X(PQconninfoParse)            \
    X(PQconninfoFree)

struct PqApi {
#define MESSAGING_PQ_MEMBER(name) decltype(&::name) name = nullptr;
    MESSAGING_PQ_FUNCTIONS(MESSAGING_PQ_MEMBER)
#undef MESSAGING_PQ_MEMBER
};

// The library's functions, loaded on the first call; null, with why set,
// when it cannot be loaded.
const PqApi* load_pq(std::string& why);

// The functions load_pq() returned. Only for code that runs once it has.
const PqApi& pq();

}  // namespace messaging
