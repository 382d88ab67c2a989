#pragma once

class QHttpServerResponder;

namespace tallowin {

class Hub;
struct HubRequest;

// The hub's control API for scripts and demos (loopback only) and its console page: each route
// calls the hub's own public interface.
class HubControl {
public:
    explicit HubControl(Hub &hub) : _hub(hub) {}

    void handle(const HubRequest &request, QHttpServerResponder &responder);

private:
    Hub &_hub;
};

} // namespace tallowin
