/*
 * Registers QVJsonObject as an abstract class with no fields under platform::Object.
 */
#include "app/model/QVJsonObject.h"

KUVARO_DEFINE_ABSTRACT_CLASS(QVJsonObject, platform::Object, )
