// Precompiled for the test executables: the app's common headers and Qt Test.
#pragma once

#include "Pictavo.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
