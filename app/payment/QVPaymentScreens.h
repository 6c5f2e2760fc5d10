#pragma once
// The payment screens (the card sale's keypad, swipe screen, slip, signature
// and balance overlay; the reader settings; the WeChat keypad, order QR code, payment-code scan,
// confirmation, help page, secure keypad, and the WeChat trade detail with its
// cells) are opened by class name through the nib loader or made by the
// screen starter. Calling registerPaymentScreens() once at start-up makes
// sure every one of their classes, outlets and actions, and the reply beans
// they read, are linked in and registered, whatever the static linker would
// otherwise drop.

void registerPaymentScreens();
