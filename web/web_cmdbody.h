// What every app command handler does around its own work: reading the
// request body as text or as a JSON record, reading and writing parameters
// of the bus, and answering with a record or a formatted text. Each helper
// that answers an error says so; the handler then returns at once, so every
// request is answered exactly once.
#pragma once

#include <string>

#include "middleware/data/qmw_data.h"
#include "runtime/bsp_types.h"

// The request body as text. False when there is none (0x77000043 answered).
bool WEB_ReadBodyText(u32 ulConnection, std::string* pstrText);

// A decoded request record, freed with its pool when the holder goes.
class WEB_BodyRecord {
 public:
  explicit WEB_BodyRecord(const QMW_DATA_S_TYPE* pstType) : pstType_(pstType) {}
  ~WEB_BodyRecord() { QMW_DATA_FreeData(pvRecord_, pstType_); }
  WEB_BodyRecord(const WEB_BodyRecord&) = delete;
  WEB_BodyRecord& operator=(const WEB_BodyRecord&) = delete;

  // Decodes text: every member must be present with its JSON type; an
  // object without members is refused. False on any failure.
  bool Decode(const std::string& strText);
  // Reads the body and decodes it: false when it is missing (0x77000043
  // answered) or is not the record (0x7700003a answered).
  bool Read(u32 ulConnection);
  template <typename T>
  const T* Get() const { return static_cast<const T*>(pvRecord_); }

 private:
  const QMW_DATA_S_TYPE* pstType_;
  void* pvRecord_ = nullptr;
};

// One parameter of the bus read into (or written from) len bytes. 0 or the
// bus's code.
u32 WEB_QueryParam(u32 ulId, void* pvValue, u32 ulLen);
u32 WEB_UpdateParam(u32 ulId, const void* pvValue, u32 ulLen);
// Integer parameters (4 bytes).
u32 WEB_QueryInt(u32 ulId, i32* plValue);
u32 WEB_UpdateInt(u32 ulId, i32 lValue);

// A text cut to cut characters into a zeroed field of size bytes
// (cut < size); a null text gives an empty field.
void WEB_CutText(char* pszField, u32 ulSize, const char* pszText, u32 ulCut);

// Encodes the record and sends it as the success data; 0x7700003b answered
// when it cannot be encoded.
void WEB_SendRecord(u32 ulConnection, const QMW_DATA_S_TYPE* pstType, const void* pvRecord);
// Success data built with a printf format.
void WEB_SendSuccessf(u32 ulConnection, const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));

