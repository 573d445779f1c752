/*
 * Pairs each fuzz target's name with its entry function, so that a program can run them all from
 * one table.
 */
#include "fuzz/fuzz_targets.h"

const std::vector<FuzzTarget>& FuzzTargets() {
  // Built on the first call and kept until exit, so the returned reference stays valid between
  // calls.
  static const std::vector<FuzzTarget> targets = {
      {"get_key", FuzzOneGetKey},
      {"sysop_chat", FuzzOneSysopChat},
      {"hot_keys", FuzzOneHotKeys},
      {"local_emulator_write", FuzzOneLocalEmulatorWrite},
      {"read_node_config", FuzzOneReadNodeConfig},
      {"load_call_record", FuzzOneLoadCallRecord},
      {"read_hand_off", FuzzOneReadHandOff},
      {"load_odds", FuzzOneLoadOdds},
      {"read_high_score", FuzzOneReadHighScore},
      {"hostile_names", FuzzOneHostileNames},
      {"text_to_number", FuzzOneTextToNumber},
      {"uninstall_list", FuzzOneUninstallList},
      {"telnet_input", FuzzOneTelnetInput},
      {"console_frames", FuzzOneConsoleFrames},
  };
  return targets;
}
