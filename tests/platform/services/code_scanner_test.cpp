// The camera as a code scanner: when an input can be made, what a session's
// metadata output passes on (kinds, rect of interest, running sessions only)
// and on which queue, and the preview view.

#include <gtest/gtest.h>

#include <mutex>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/lifecycle.h"
#include "platform/services/code_scanner.h"
#include "platform/ui/input.h"

namespace {

namespace capture = platform::capture;
using capture::AuthorizationStatus;
using capture::Camera;

class CodeScannerTest : public ::testing::Test {
 protected:
  // Resets platform state before and after each test, because the cases below set camera
  // availability and authorisation through static, process-wide calls.
  void SetUp() override { platform::resetAllForTesting(); }
  void TearDown() override { platform::resetAllForTesting(); }
};

// Keeps what the output reports and the queue it ran on.
struct Recorder : capture::MetadataOutputObjectsDelegate {
  // Guards both vectors: the delegate runs on the output's queue, and the test reads them from its
  // own thread.
  std::mutex mutex;
  std::vector<std::vector<capture::MetadataObject>> pictures;
  std::vector<std::string> queues;
  void captureOutput(capture::MetadataOutput&, const std::vector<capture::MetadataObject>& objects) override {
    std::lock_guard lock(mutex);
    pictures.push_back(objects);
    // The label of the queue this call ran on, which the test compares with the queue given to
    // setMetadataObjectsDelegate.
    queues.push_back(platform::DispatchQueue::currentLabel());
  }
};

TEST_F(CodeScannerTest, AnInputNeedsACameraAndThePersonsConsent) {
  struct Case {
    bool available;
    AuthorizationStatus status;
    int64_t error;  // 0: an input is made
    // The authorisation status expected after the attempt. notDetermined becomes authorized, and
    // every other listed status stays as it was.
    AuthorizationStatus after;
  } cases[] = {
      {true, AuthorizationStatus::notDetermined, 0, AuthorizationStatus::authorized},
      {true, AuthorizationStatus::authorized, 0, AuthorizationStatus::authorized},
      {true, AuthorizationStatus::denied, capture::kErrorAccessDenied, AuthorizationStatus::denied},
      {true, AuthorizationStatus::restricted, capture::kErrorAccessDenied, AuthorizationStatus::restricted},
      {false, AuthorizationStatus::authorized, capture::kErrorNoCamera, AuthorizationStatus::authorized},
  };
  for (const auto& c : cases) {
    Camera::setAvailable(c.available);
    Camera::setAuthorizationStatus(c.status);
    platform::Error error;
    auto input = capture::CaptureDeviceInput::deviceInputWithDevice(capture::CaptureDevice::defaultVideoDevice(), &error);
    // An input exists exactly when no error is expected, and the streamed status names the failing
    // case.
    EXPECT_EQ(input != nullptr, c.error == 0) << static_cast<int>(c.status);
    // Each refusal must carry the capture error domain, the expected code and a non-empty readable
    // description.
    if (c.error) {
      EXPECT_EQ(error.domain, capture::kCaptureErrorDomain);
      EXPECT_EQ(error.code, c.error);
      EXPECT_FALSE(error.localizedDescription().empty());
    }
    EXPECT_EQ(Camera::authorizationStatus(), c.after);
  }
}

TEST_F(CodeScannerTest, ARunningSessionReportsTheKindsAskedForInsideItsRectOnItsQueue) {
  auto session = capture::CaptureSession::create();
  auto input = capture::CaptureDeviceInput::deviceInputWithDevice(capture::CaptureDevice::defaultVideoDevice());
  ASSERT_TRUE(session->canAddInput(input));
  session->addInput(input);
  // A second input from the same default device is refused once one has been added.
  EXPECT_FALSE(session->canAddInput(
      capture::CaptureDeviceInput::deviceInputWithDevice(capture::CaptureDevice::defaultVideoDevice())))
      << "one camera input";
  auto output = std::make_shared<capture::MetadataOutput>();
  output->setMetadataObjectTypes({capture::kMetadataObjectTypeQRCode});
  EXPECT_TRUE(output->metadataObjectTypes().empty()) << "no kind is available outside a session";
  session->addOutput(output);
  // Only after the output joins a session does it have kinds to offer, which is why the earlier
  // set kept none.
  EXPECT_FALSE(output->availableMetadataObjectTypes().empty());
  output->setMetadataObjectTypes({capture::kMetadataObjectTypeQRCode, "org.example.unknown"});
  // Kinds that are not available are dropped, so the unknown type leaves only the QR kind.
  EXPECT_EQ(output->metadataObjectTypes(), std::vector<std::string>{capture::kMetadataObjectTypeQRCode});
  output->setRectOfInterest({0.2, 0.2, 0.8, 0.8});
  auto recorder = std::make_shared<Recorder>();
  output->setMetadataObjectsDelegate(recorder, platform::DispatchQueue::serial("myQueue"));

  const capture::MetadataObject qr{capture::kMetadataObjectTypeQRCode, "134567890123456789"};
  const capture::MetadataObject ean{capture::kMetadataObjectTypeEAN13Code, "6901234567892"};
  capture::MetadataObject corner = qr;
  corner.bounds = {0.0, 0.0, 0.1, 0.1};  // outside the rect of interest

  // The count showCodes returns follows the running sessions. It is 0 before the start and after
  // the stop, and 1 while the session runs, whatever the picture holds.
  EXPECT_EQ(capture::showCodes({qr}), 0u) << "nothing runs yet";
  session->startRunning();
  EXPECT_EQ(capture::CaptureSession::runningSessions().size(), 1u);
  // Of ean, corner and qr, only qr is passed on. ean is not an asked-for kind, and corner lies
  // outside the rect of interest.
  EXPECT_EQ(capture::showCodes({ean, corner, qr}), 1u);
  EXPECT_EQ(capture::showCodes({ean}), 1u);
  session->stopRunning();
  EXPECT_EQ(capture::showCodes({qr}), 0u);

  // Locks before reading, since the delegate wrote these vectors on myQueue.
  std::lock_guard lock(recorder->mutex);
  ASSERT_EQ(recorder->pictures.size(), 1u) << "a picture with nothing to report is not reported";
  ASSERT_EQ(recorder->pictures[0].size(), 1u);
  EXPECT_EQ(recorder->pictures[0][0].stringValue, "134567890123456789");
  // The single report ran on the queue given with the delegate.
  EXPECT_EQ(recorder->queues, std::vector<std::string>{"myQueue"});
}

TEST_F(CodeScannerTest, ThePreviewSaysWhetherItsSessionRuns) {
  auto preview = platform::ui::View::make<capture::VideoPreviewView>({0, 0, 320, 400});
  auto session = capture::CaptureSession::create();
  session->addInput(capture::CaptureDeviceInput::deviceInputWithDevice(capture::CaptureDevice::defaultVideoDevice()));
  preview->setSession(session);
  auto said = [&] {
    platform::ui::ScreenDescription out;
    preview->describe(out);
    return out.text();
  };
  // describe writes the view's screen text. With nothing else changed, it reads off before
  // startRunning and scanning after.
  EXPECT_EQ(said(), "camera preview (off)\n");
  session->startRunning();
  EXPECT_EQ(said(), "camera preview (scanning)\n");
}

}  // namespace
