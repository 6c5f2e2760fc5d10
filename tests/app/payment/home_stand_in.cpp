/*
 * Gives the payment tests a QVHomeViewController type, built on QVViewController, through
 * KUVARO_DEFINE_CLASS.
 */
#include "payment_fixture.h"

KUVARO_DEFINE_CLASS(QVHomeViewController, QVViewController)
