// The language tables: the captions of the main window, the station choice
// and the download choice in English, French and German.
//
// A table is an ordered list of assignments for one window. A caption
// assignment names a component (its objectName) and gives its new caption:
// the text of a label or button, the title of a group box, the tab text of a
// page, or the text a combination list shows while no item is selected. A
// list rebuild names a list and gives the items that replace its contents.
// Nothing here depends on Qt: ui/Language.h applies a table to a window.
//
// The tables cover only these three windows; every other window, the menus
// of the main window and the pages "DAV LoRa" and "KNS2 Remote" keep their
// designed captions in every language. The language is not remembered
// between runs: every run starts with the designed captions.
#pragma once

#include <cstdint>
#include <vector>

// Languages, as numbered by the language switch.
enum Tlanguage : int {
  kLanguageEnglish = 1,
  kLanguageFrench = 2,
  kLanguageGerman = 3,
};

// The windows that have tables.
enum class Tlanguage_window : uint8_t {
  kMain,             // TFmain
  kStationChoice,    // the station choice ("Station Select")
  kDownloadChoice,   // the download choice ("Download select")
};

// What an assignment does.
enum class Tassignment_kind : uint8_t {
  kCaption,      // replaces the component's caption or text
  kListRebuild,  // empties the list and adds the items in order
};

struct Tlanguage_assignment {
  Tassignment_kind kind;
  const char* component;  // objectName of the component
  // UTF-8. A caption; for a list rebuild the items, one per line ('\n'
  // between items, none after the last).
  const char* text;
};

// The table of `window` in `language`, in table order. Empty for a language
// other than 1, 2 or 3. The texts are static: they stay valid for the whole
// run.
std::vector<Tlanguage_assignment> languageTable(Tlanguage_window window, int language);

// Every component named by some table of `window` (any language), each once,
// in the order they first appear.
std::vector<const char*> languageComponents(Tlanguage_window window);
