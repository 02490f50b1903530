// Precompiled header shared by every test program: the application's header set plus GoogleTest.
#pragma once

#include <cmake/pch/app.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
