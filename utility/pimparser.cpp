// The exported class stays one pointer wide; all state is in the engine.
#include "utility/pimparser.h"

#include "platform/base/wtext.h"
#include "utility/xml/xmlengine.h"

// A second data member or a virtual function would stop the build here; new state belongs in the
// engine.
static_assert(sizeof(CPimParser) == sizeof(void*));

namespace {
// Null becomes an empty view, because building a string_view from a null pointer is undefined. The
// characters are borrowed, not copied, so they must outlive the view.
std::u16string_view View(const char16_t* s) { return s ? std::u16string_view(s) : std::u16string_view(); }
std::u16string Number(int value) { return zel::xml::Decimal(value); }
}  // namespace

CPimParser::CPimParser() : m_pEngine(new zel::xml::XmlEngine) {}
// Defined here, where XmlEngine is a complete type; the header only declares it. Copying is
// deleted, so the engine has one owner and is deleted once.
CPimParser::~CPimParser() { delete m_pEngine; }

bool CPimParser::Load(const char16_t* path) { return m_pEngine->Load(path); }
bool CPimParser::Save(const char16_t* path) { return m_pEngine->Save(path); }
// Text ends at the first NUL here, while the std::u16string overload passes its full length.
bool CPimParser::SetDoc(const char16_t* text) { return m_pEngine->SetDoc(View(text)); }
bool CPimParser::SetDoc(const std::u16string& text) { return m_pEngine->SetDoc(text); }
const std::u16string& CPimParser::GetDoc() const { return m_pEngine->GetDoc(); }
void CPimParser::WriteDeclare() { m_pEngine->WriteDeclare(); }
bool CPimParser::IsWellFormed() const { return m_pEngine->IsWellFormed(); }
const std::u16string CPimParser::GetError() const { return m_pEngine->GetError(); }

void CPimParser::ResetPos() { m_pEngine->ResetPos(); }
void CPimParser::ResetMainPos() { m_pEngine->ResetMainPos(); }
bool CPimParser::FindFirstElem(const char16_t* name) {
  // The rewind happens before the search, so a failed search leaves main at 0, not where it was.
  // The parent is kept, so only its children are walked.
  m_pEngine->ResetMainPos();
  return m_pEngine->FindNextElem(name);
}
bool CPimParser::FindNextElem(const char16_t* name) { return m_pEngine->FindNextElem(name); }
bool CPimParser::IntoElem() { return m_pEngine->IntoElem(); }
bool CPimParser::OutOfElem() { return m_pEngine->OutOfElem(); }
int CPimParser::GetElemCount(const char16_t* name) const { return m_pEngine->GetElemCount(name); }
int CPimParser::GetChildElemCount() const { return m_pEngine->GetChildElemCount(); }

std::u16string CPimParser::GetTagName() const { return m_pEngine->GetTagName(); }
std::u16string CPimParser::GetAttrib(const char16_t* name) const { return m_pEngine->GetAttrib(name); }
std::u16string CPimParser::GetAttribName(int n) const { return m_pEngine->GetAttribName(n); }
std::u16string CPimParser::GetElemContent() const { return m_pEngine->GetElemContent(); }
std::u16string CPimParser::GetSubDoc() const { return m_pEngine->GetSubDoc(); }
std::u16string CPimParser::GetFirstData(const char16_t* name) const {
  // Allowed in a const method because constness stops at the pointer; the cursor shared with every
  // other call still moves.
  m_pEngine->ResetMainPos();
  return m_pEngine->GetNextData(name);
}
std::u16string CPimParser::GetNextData(const char16_t* name) const { return m_pEngine->GetNextData(name); }

void CPimParser::SetFirstData(const char16_t* name, const char16_t* value) {
  // Rewinding makes the search start at the parent's first child, whereas SetNextData carries on
  // from the current main element.
  m_pEngine->ResetMainPos();
  m_pEngine->SetNextData(name, View(value));
}
// A literal 0 selects this overload and stores the text "0"; nullptr selects the pointer one and
// stores an empty value.
void CPimParser::SetFirstData(const char16_t* name, int value) {
  m_pEngine->ResetMainPos();
  m_pEngine->SetNextData(name, Number(value));
}
void CPimParser::SetNextData(const char16_t* name, const char16_t* value) { m_pEngine->SetNextData(name, View(value)); }
void CPimParser::SetNextData(const char16_t* name, int value) { m_pEngine->SetNextData(name, Number(value)); }
bool CPimParser::SetAttrib(const char16_t* name, const char16_t* value) { return m_pEngine->SetAttrib(name, View(value)); }
bool CPimParser::SetAttrib(const char16_t* name, int value) { return m_pEngine->SetAttrib(name, Number(value)); }
bool CPimParser::SetElemContent(const char16_t* markup) { return m_pEngine->SetElemContent(View(markup)); }
// The flag picks the side of main: false places the new element after it, true, as in
// InsertSubDoc, before it.
bool CPimParser::AddSubDoc(const char16_t* subdoc) { return m_pEngine->AddSubDoc(View(subdoc), false); }
bool CPimParser::InsertSubDoc(const char16_t* subdoc) { return m_pEngine->AddSubDoc(View(subdoc), true); }
bool CPimParser::RemoveElem() { return m_pEngine->RemoveElem(); }
