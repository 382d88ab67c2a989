// A trigger's answer to a ring, status and body: every answer becomes a result with a message for
// the user. The first two bytes give the HTTP status (100 to 599), the rest is the body.
#include "fuzz_support.h"

#include "link/sender_client.h"

using namespace tallowin;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const int status = 100 + (data[0] << 8 | data[1]) % 500;
    const SendResult result = SenderClient::_resultFor(status, fuzz::bytesOf(data + 2, size - 2));
    if (result.message().trimmed().isEmpty())
        fuzz::fail("a result without a message", QString::number(status));
    const bool success = status == 200 || status == 201 || status == 202;
    const SendOutcome outcome = result.outcome();
    if (success != (outcome == SendOutcome::rang || outcome == SendOutcome::heldByCooldown))
        fuzz::fail("the outcome does not follow the status", QString::number(status));
    if (result.delivered() && (!success || *result.delivered() < 0))
        fuzz::fail("a delivery count that makes no sense", QString::number(*result.delivered()));
    return 0;
}
