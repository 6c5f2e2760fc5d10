#pragma once
// The audio children of the transport controller: the audio session and
// route controller, the play-and-record unit with its decoders and the
// waveform generator, over the platform's audio session and headset jack.
// Tests may install a maker of other children (fakes that override them), or
// the inert ones: no headset route, and activating their session fails,
// publishing the session's event 7.

#include <functional>
#include <memory>

#include "readers/emv/transport/audio_command_generator.h"
#include "readers/emv/transport/audio_player_recorder.h"
#include "readers/emv/transport/audio_session_controller.h"

struct AE1_AudioChildren {
  std::shared_ptr<AE1_AudioController> audioController;
  std::shared_ptr<AE1_AudioPlayerAndRecorder> playerAndRecorder;
  std::shared_ptr<AE1_CommandGenerator> commandGenerator;
};

class AE1_AudioChildrenFactory {
 public:
  using Maker = std::function<AE1_AudioChildren()>;
  // A new set of children: the installed maker's, else the real ones.
  static AE1_AudioChildren make();
  // nullptr restores the real children.
  static void setMaker(Maker maker);
  static AE1_AudioChildren makeReal();
  static AE1_AudioChildren makeInert();
};
