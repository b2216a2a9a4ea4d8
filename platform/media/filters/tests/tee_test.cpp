/*
 * Runs the smart tee filter in a small graph: one push source, the tee, and a recording sink for
 * each output. TeeChain makes and tears down the objects, while each test makes the connections it
 * needs, input before outputs. Frames then go through Stream, and the sinks' records are compared
 * with the samples the source sent: equal pointers mean the sample was passed on, different ones
 * that it was copied.
 */
#include <gtest/gtest.h>

#include "platform/media/capture.h"
#include "testfilters.h"

namespace filtertest {
namespace {

constexpr int kW = 4, kH = 2;

// YUY2 takes two bytes a pixel, so a frame is 4 * 2 * 2 = 16 bytes counting up from `first`:
// Frame(2) holds 2 to 17. Frames with different first bytes differ at every position, so a swapped
// frame cannot pass for another.
std::vector<BYTE> Frame(BYTE first) {
  std::vector<BYTE> f(kW * kH * 2);
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<BYTE>(first + i);
  return f;
}

struct TeeChain {
  TeeChain()
      : source(new PushSource(Video(MEDIASUBTYPE_YUY2, kW, kH))),
        tee(Create(CLSID_SmartTee)),
        capture(new VideoSink(Keep::All)),
        // The preview side changes what it gets, as an effect filter would.
        preview(MakeScribbler(0xEE)) {}
  ~TeeChain() {
    // Connected pins hold references on each other, so the connections must go before the counts
    // below can reach zero.
    StopAndDisconnect({capture, preview, tee.Get(), source});
    EXPECT_TRUE(ReleaseLast(capture));
    EXPECT_TRUE(ReleaseLast(preview));
    // Detach gives up the pointer without releasing it, so ReleaseLast makes the final release and
    // sees the count.
    EXPECT_TRUE(ReleaseLast(tee.Detach()));
    EXPECT_TRUE(ReleaseLast(source));
  }
  void Stream(const std::vector<std::vector<BYTE>>& frames) {
    // The source holds queued frames until it runs, so queueing them all first loses none.
    for (const auto& f : frames) source->Push(f);
    RunFilters({source, tee.Get(), capture, preview});
    for (VideoSink* sink : {capture, preview}) {
      // A test may leave an output unconnected; no frame would ever reach that sink, and waiting
      // for one would fail.
      if (sink->InPin()->ConnectedTo(ComPtr<IPin>().GetAddressOf()) == S_OK) {
        EXPECT_TRUE(sink->WaitFrames(frames.size()));
      }
    }
    StopFilters({source, tee.Get(), capture, preview});
  }
  PushSource* source;
  ComPtr<IBaseFilter> tee;
  VideoSink* capture;
  VideoSink* preview;
};

TEST(SmartTeeTest, OutputsAnswerTheirCategoryAndOfferTheInputType) {
  TeeChain chain;
  struct {
    const char16_t* pin;
    GUID category;
  } const cases[] = {{u"Capture", PIN_CATEGORY_CAPTURE}, {u"Preview", PIN_CATEGORY_PREVIEW}};
  for (const auto& c : cases) {
    const ComPtr<IPin> pin = PinOf(chain.tee.Get(), c.pin);
    ASSERT_TRUE(pin);
    ComPtr<IKsPropertySet> props;
    ASSERT_EQ(pin.As(&props), S_OK);
    GUID category{};
    DWORD returned = 0;
    EXPECT_EQ(props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, sizeof category, &returned),
              S_OK);
    EXPECT_EQ(category, c.category);
    EXPECT_EQ(returned, sizeof(GUID));
    // Four bytes cannot hold the 16-byte GUID.
    EXPECT_EQ(props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, 4, &returned),
              E_UNEXPECTED);
    // This GUID names a category, not a property set, so the pin must refuse it.
    EXPECT_TRUE(FAILED(props->Get(PIN_CATEGORY_CAPTURE, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category,
                                  sizeof category, &returned)));
    EXPECT_TRUE(FAILED(props->Set(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, sizeof category)));
    // Outputs follow the input, so they cannot connect before it.
    EXPECT_TRUE(FAILED(Connect(pin.Get(), chain.capture->InPin())));
  }
  ComPtr<IKsPropertySet> inputProps;
  EXPECT_EQ(PinOf(chain.tee.Get(), u"Input").As(&inputProps), E_NOINTERFACE);

  ASSERT_EQ(Connect(chain.source->Out(), PinOf(chain.tee.Get(), u"Input").Get()), S_OK);
  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(PinOf(chain.tee.Get(), u"Preview")->EnumMediaTypes(types.GetAddressOf()), S_OK);
  AM_MEDIA_TYPE* offered = nullptr;
  ASSERT_EQ(types->Next(1, &offered, nullptr), S_OK);
  EXPECT_TRUE(CMediaType(*offered).Matches(Video(MEDIASUBTYPE_YUY2, kW, kH).Get()));
  DeleteMediaType(offered);
}

TEST(SmartTeeTest, BothOutputsGetEveryFrameAndThePreviewACopyWithoutTimes) {
  TeeChain chain;
  ASSERT_EQ(Connect(chain.source->Out(), PinOf(chain.tee.Get(), u"Input").Get()), S_OK);
  ASSERT_EQ(Connect(PinOf(chain.tee.Get(), u"Capture").Get(), chain.capture->InPin()), S_OK);
  ASSERT_EQ(Connect(PinOf(chain.tee.Get(), u"Preview").Get(), chain.preview->InPin()), S_OK);
  chain.Stream({Frame(1), Frame(2), Frame(3)});

  // These pointers are only compared, not followed. The source asks for two buffers, so three
  // frames may reuse a sample and only the match at the same index counts.
  const auto sent = chain.source->SentSamples();
  const auto captured = chain.capture->Arrivals();
  const auto previewed = chain.preview->Arrivals();
  ASSERT_EQ(captured.size(), 3u);
  ASSERT_EQ(previewed.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto want = Frame(static_cast<BYTE>(i + 1));
    // The preview sink overwrites its samples with 0xEE, so a buffer shared by both outputs could
    // show up here as wrong bytes; the pointer check below finds it whatever the order of
    // delivery.
    EXPECT_EQ(captured[i].bytes, want);
    EXPECT_EQ(captured[i].sample, sent[i]) << "capture gets the sample as it came";
    EXPECT_TRUE(captured[i].timed);
    EXPECT_EQ(captured[i].start, static_cast<REFERENCE_TIME>(i) * kFrameTime);
    EXPECT_EQ(previewed[i].bytes, want);
    EXPECT_NE(previewed[i].sample, sent[i]) << "a copy, which the preview side may change";
    EXPECT_FALSE(previewed[i].timed);
  }
}

TEST(SmartTeeTest, PreviewAloneGetsTheSampleItselfWithoutTimes) {
  TeeChain chain;
  ASSERT_EQ(Connect(chain.source->Out(), PinOf(chain.tee.Get(), u"Input").Get()), S_OK);
  ASSERT_EQ(Connect(PinOf(chain.tee.Get(), u"Preview").Get(), chain.preview->InPin()), S_OK);
  chain.Stream({Frame(7), Frame(8)});
  const auto sent = chain.source->SentSamples();
  const auto previewed = chain.preview->Arrivals();
  ASSERT_EQ(previewed.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(previewed[i].bytes, Frame(static_cast<BYTE>(7 + i)));
    // With no capture side to protect, the tee need not copy: the source's own sample arrives,
    // stripped of the times FillBuffer set on it.
    EXPECT_EQ(previewed[i].sample, sent[i]);
    EXPECT_FALSE(previewed[i].timed);
  }
}

}  // namespace
}  // namespace filtertest
