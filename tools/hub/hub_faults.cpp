/*
 * Stores held requests and scripted answers until a caller takes them out again.
 */
#include "hub_faults.h"

namespace tallowin {

void HubFaults::hold(const HubRequest &request, QHttpServerResponder &&responder)
{
    auto held = std::unique_ptr<Held>(new Held{request, std::move(responder), nullptr});
    held->socket = held->responder.socket();
    _held.push_back(std::move(held));
}

std::vector<std::unique_ptr<HubFaults::Held>> HubFaults::takeHeld()
{
    auto held = std::move(_held);
    _held.clear();
    return held;
}

std::optional<HubFaults::Scripted> HubFaults::takeScripted(const QString &path)
{
    auto scripted = _scripted.find(path);
    if (scripted == _scripted.end() || scripted->isEmpty())
        return std::nullopt;
    Scripted &s = scripted->first();
    // Copied before removeFirst() can destroy the element that s refers to.
    const Scripted answer = s;
    // With times at 2, the first call leaves 1 and the second reaches 0 and removes the answer.
    if (s.times > 0 && --s.times == 0)
        scripted->removeFirst();
    return answer;
}

} // namespace tallowin
