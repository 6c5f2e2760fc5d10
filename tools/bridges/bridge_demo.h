#pragma once
// bridge-demo: the app's reader managers (QVMKDeviceManager, QVWPADeviceManager)
// and key store (QVKeyManager) against the simulated readers on the simulated
// radio and the local payment server, in one process, on a manual clock the
// demo advances itself. Card numbers show masked; tracks, PIN blocks and keys
// only by their lengths or not at all.
//
//   bridge-demo keys
//   bridge-demo read me|zirizav|zirizav-legacy [--card PROFILE] [--amount A] [--decline]

#include <ostream>
#include <string>
#include <vector>

namespace bridgedemo {

int runKeys(std::ostream& out, std::ostream& err);
int runRead(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace bridgedemo
