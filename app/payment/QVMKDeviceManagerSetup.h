#pragma once
// The reader set-up of the app: the EMV reader stack's installs, and both
// reader managers put behind the bridges the screens outside the payment
// flows use (QVReaderBridges). Then the launch starts the managers.

// Installs once per process (again after the bridges were reset).
void QVSetUpReaderManagers();
// Launch: the ME-series scan and driver, after the set-up.
void QVStartMKDeviceManager();
// Launch: the EMV core's Bluetooth LE transport and sale decoder, then the
// ZiriZav scan for its names, 120 s.
void QVStartWPADeviceManager();
