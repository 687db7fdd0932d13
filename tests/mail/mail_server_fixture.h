// Test fixture: the sample mailbox server (support/sample_mail_server.h) as a test fixture.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/result.h"
#include "support/sample_mail_server.h"

namespace qv::test {

template <class T>
std::string error_of(const Result<T>& result) {
  return result ? std::string() : result.error().message;
}

class MailServerFixture : public testing::Test, public SampleMailServer {};

}  // namespace qv::test
