#include "http/get_rom.h"

#include "http/rom_request.h"

namespace fw {

int32_t GetRom(THttpTool& client, LogPane& log, StatusLine& status, ProgressBar& progress,
               const std::string& ip, uint16_t port, const std::string& path,
               const std::string& password, int32_t start, int32_t count) {
    const RomRequest request =
        BuildRomRequest(static_cast<uint32_t>(start), static_cast<uint32_t>(count), password);
    TNetTool& session = client.Session;
    auto fail = [&] {
        log.append(session.LastError);
        client.LastError = session.LastError;
        return -1;
    };
    if (session.OpenSocket() < 0) return fail();
    if (session.ConnectTo(ip, port) < 0) {
        log.append(session.LastError);
        status.setText("Connect to router failure");
        client.LastError = session.LastError;
        return -1;
    }
    status.setText("Connecting to router");
    progress.setMax(count);
    progress.setPosition(0);
    if (session.SendData(request.data(), static_cast<int32_t>(request.size()), nullptr) < 0)
        return fail();
    if (session.ReceiveToFile(path, &progress) < 0) return fail();
    log.append("Get ROM file success in file : " + path);
    client.LastError = "Get ROM file success";
    return 1;
}

}  // namespace fw
