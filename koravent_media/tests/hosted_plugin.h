// A fresh plugin host with the real plugin library registered, for one test.
#pragma once

#include "embedder_host.h"
#include "plugin_loader.h"

#include <gtest/gtest.h>

#include <memory>

class HostedPluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = std::make_unique<koravent::embedding::EmbedderHost>();
        const QString error = koravent::embedding::loadPluginLibrary(
            *host_, QStringLiteral(KORAVENT_TEST_PLUGIN), "KoraventMediaPluginRegisterWithRegistrar");
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    }
    void TearDown() override { host_.reset(); }

    std::unique_ptr<koravent::embedding::EmbedderHost> host_;
};
