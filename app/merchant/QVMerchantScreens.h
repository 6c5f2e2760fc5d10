#pragma once
// The merchant screens (login, account centre, password change, help,
// version, about and user-agreement pages) are opened by class name through
// the nib loader. Calling registerMerchantScreens() once at start-up makes
// sure every one of their classes, outlets and actions is linked in and
// registered, whatever the static linker would otherwise drop.
//
// Each screen's nib, named like its class, holds the controller with its view.
// The merchant records (trade list and detail, withdrawal, settlements) are
// among them, and the payment screens they open are registered with them.

void registerMerchantScreens();
