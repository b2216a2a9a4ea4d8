// CPimParser: an XML document held in memory as one UTF-16 text plus element
// records that index into it, with cursor navigation and in-place editing.
//
// Positions: the parent is the element whose children are walked, the main
// element the current one among them, the child the current child of main.
// Offsets count UTF-16 code units. Nothing throws; a missing main element
// gives false or an empty string.
#pragma once

#include <string>

#include "platform/base/types.h"

namespace zel::xml {
class XmlEngine;
}

class ZEL_EXPORT CPimParser {
 public:
  CPimParser();   // an empty document (not well-formed)
  ~CPimParser();
  CPimParser(const CPimParser&) = delete;
  CPimParser& operator=(const CPimParser&) = delete;

  // Document as a whole. Every parse resets the positions.
  bool Load(const char16_t* path);             // false when unreadable (document empty) or not well-formed
  bool Save(const char16_t* path);             // true when the whole text was written
  bool SetDoc(const char16_t* text);           // null: empty document; answers IsWellFormed()
  bool SetDoc(const std::u16string& text);
  const std::u16string& GetDoc() const;        // valid until the next change
  void WriteDeclare();                         // the whole document becomes the UTF-8 declaration line
  bool IsWellFormed() const;                   // no parse fault and exactly one top-level element
  const std::u16string GetError() const;       // last Load/Save/SetDoc/SetElemContent outcome; empty when none

  // Navigation.
  void ResetPos();                             // back to the document level
  void ResetMainPos();                         // main and child 0, parent kept
  bool FindFirstElem(const char16_t* name);    // null or empty name: any element
  bool FindNextElem(const char16_t* name);     // false leaves every position as it was
  bool IntoElem();                             // false when main is 0
  bool OutOfElem();                            // false when parent is 0
  int GetElemCount(const char16_t* name) const;  // leaves main on the last match
  int GetChildElemCount() const;               // leaves child on the last child; 0 when there is nothing below

  // Reading the main element (empty when main is 0).
  std::u16string GetTagName() const;
  std::u16string GetAttrib(const char16_t* name) const;   // references decoded; empty when absent
  std::u16string GetAttribName(int n) const;              // empty past the last attribute
  std::u16string GetElemContent() const;                  // raw markup between the tags
  std::u16string GetSubDoc() const;                       // the element's text and the whitespace after it
  std::u16string GetFirstData(const char16_t* name) const;  // empty when not found or when it has child elements
  std::u16string GetNextData(const char16_t* name) const;

  // Editing: the text is rewritten in place, never parsed again.
  void SetFirstData(const char16_t* name, const char16_t* value);
  void SetFirstData(const char16_t* name, int value);
  void SetNextData(const char16_t* name, const char16_t* value);  // adds the element after main when not found
  void SetNextData(const char16_t* name, int value);
  bool SetAttrib(const char16_t* name, const char16_t* value);   // false when main is 0
  bool SetAttrib(const char16_t* name, int value);
  bool SetElemContent(const char16_t* markup);  // true only when the markup parsed without fault
  bool AddSubDoc(const char16_t* subdoc);       // after main; true for exactly one clean element
  bool InsertSubDoc(const char16_t* subdoc);    // before main
  bool RemoveElem();                            // main becomes the previous sibling, 0 after a first child

 private:
  zel::xml::XmlEngine* m_pEngine;
};
