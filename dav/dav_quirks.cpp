#include "dav/dav_quirks.h"

#include "dav/dav_answer.h"

namespace dav {

bool lacksSyncCollection(int status, const QByteArray& body)
{
    if (status == 400 || status == 405 || status == 501)
        return true;
    return (status == 403 || status == 409)
           && (namesPrecondition(body, "valid-sync-token") || namesPrecondition(body, "supported-report"));
}

bool refusesToken(int status)
{
    return status != 207 && status != 401;
}

Written::Status outcomeOfWrite(int status)
{
    switch (status) {
    case 200:
    case 201:
    case 204:
        return Written::Status::Done;
    case 412:
        return Written::Status::Changed;
    case 404:
        return Written::Status::Gone;
    default:
        // 403, 409 (a UID another card has), 413, 507: this card, not the others.
        return Written::Status::Refused;
    }
}

} // namespace dav
