// --interface: every socket of the program leaves by one network interface.
// Without a choice the system's routes decide, as always. On Linux a
// datagram to 255.255.255.255 leaves by the route to that address (usually
// the default route's interface), so on a desk whose router sits on another
// interface only a socket bound to that interface reaches it.
#pragma once

#include <string>

namespace fw {

// Chooses the interface named `name` for every socket made from now on;
// "" clears the choice. False, with the reason in `why` (a text that follows
// the name), when there is no such interface or the system will not bind
// sockets to it for this user.
// Called once at start-up, before any socket is made and before the threads
// that make them: the choice is read without a lock.
bool ChooseInterface(const std::string& name, std::string* why);

// The chosen interface, or "".
const std::string& ChosenInterface();

// Binds a socket just made to the chosen interface (nothing to do without
// one), before it sends, connects or listens. False with errno set when the
// system refuses: the caller closes the socket and reports it as a socket
// error, so nothing leaves by another interface.
bool BindToChosenInterface(int fd);

}  // namespace fw
