#pragma once
// The merchant screens (login, account centre, password change, help,
// version, about and user-agreement pages) are opened by class name through
// the nib loader. Calling registerMerchantScreens() once at start-up makes
// sure every one of their classes, outlets and actions is linked in and
// registered, whatever the static linker would otherwise drop.
//
// Each screen has two nibs: "<Class>" holds the controller (what the screen
// starter loads by name) and "<Class minus Controller>" ("QVLoginView") holds
// its view with the controller as owner, loaded when the view is first asked
// for, so the screen's view-did-load hook (configureView) runs.

void registerMerchantScreens();
