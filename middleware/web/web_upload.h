// Web framework: multipart/form-data upload decoding.
//
// The app uploads one file per request to "/UploadFile" as a multipart body
// of exactly one part. The HTTP engine delivers the body in chunks as its
// receive buffer fills; the streaming decoder reads the part header from the
// first chunk, works out the file length from the Content-Length and the
// length of the closing delimiter, and returns for each chunk the slice that
// belongs to the file, so the file can be written as it arrives. The bytes
// after the file must be the closing delimiter (CR LF, the boundary text,
// "--"), with or without a final CR LF; anything else, such as a truncated
// body, is an error.
//
// The boundary text the body uses is taken from its first line: the
// Content-Type's text as it stands (quotes and later parameters kept), or
// the boundary as RFC 2046 reads the parameter (its quotes removed, or cut at
// the next ";" or white space), whichever the line holds.
//
// A second decoder splits a whole body held in memory into any number of
// parts.
//
// File names: a part's file name is kept exactly as the client sent it (it
// may be a full path, with ".." or a drive letter). Callers must not use it
// as a path: QMW_WEB_UploadFileName reduces it to a checked base name, and
// QMW_WEB_UploadOpenFile opens that name below a folder the caller gives.
//
// A decoder is used by one request at a time; the module has no shared state.
#pragma once

#include <cstdio>

#include "middleware/web/web_common.h"

struct QMW_WEB_S_UPLOAD_DECODER {
  char* pszFieldName;   // "name=" of the part's Content-Disposition, or null
  char* pszFileName;    // "filename=" as sent, or null (see above)
  char* pszBoundary;    // "--" and the boundary parameter of the Content-Type
  u32 ulFirstChunk;     // 1 until the first chunk has been decoded
  u32 ulFinished;       // 1 once every file byte is out and the closing delimiter checked
  u32 ulContentLength;  // the request's Content-Length
  u32 ulRemaining;      // file bytes not yet returned before the closing delimiter's bytes begin
  UPTR ulUserWord;      // the caller's (the app keeps its open file here)
  // Decoder state, not for callers.
  char* pszDelimiter;    // the boundary text the body uses (from its first line)
  u32 ulTrailerLength;   // body bytes after the counted file bytes
  u32 ulTrailerSeen;     // of those, checked so far
  u32 ulTrailerForms;    // the endings still possible (with or without the final CR LF)
  u8 aucHeld[2];         // the trailer's first bytes: file bytes when no final CR LF follows
  u32 ulError;           // the first decode error; repeated on later calls
};

// One part of a whole body (QMW_WEB_UploadDecodeAll).
struct QMW_WEB_S_UPLOAD_PART {
  char* pszFieldName;   // or null
  char* pszFileName;    // or null, as sent
  const u8* pucData;    // inside the caller's body
  u32 ulLength;
};

// Makes a decoder from the request headers of a connection (each read into
// a 512-byte buffer). Returns 0 with *ppstDecoder; 0x1b00000c Content-Length
// or Content-Type missing or of 512 characters or more; 0x1b00002a
// Content-Length 0 or not a number; 0x1b000027 a Content-Type shorter than
// 30 characters or not beginning with "multipart/form-data"; 0x1b000028 no
// "boundary", no "=" after it, or an empty boundary; 0x1b000012 no memory.
// The boundary is everything after that "=" (quotes and later parameters
// included). Released with QMW_WEB_UploadDestroyDecoder.
u32 QMW_WEB_UploadCreateDecoder(QMW_WEB_S_UPLOAD_DECODER** ppstDecoder, u32 ulConnection);

// The same from header texts in memory.
u32 QMW_WEB_UploadCreateDecoderFromHeaders(QMW_WEB_S_UPLOAD_DECODER** ppstDecoder, const char* pszContentLength,
                                           const char* pszContentType);

// Decodes the next chunk of the body: *ppucPayload and *pulPayloadLength
// receive the file bytes it holds (a slice of the chunk; nothing is copied),
// possibly none. The first chunk must hold the whole part header. Without
// the final CR LF, the file's last two bytes (a shorter file: all of it)
// come with the chunk that completes the closing delimiter, from the
// decoder's record (aucHeld) when the delimiter began in an earlier chunk;
// ulRemaining does not count them. Returns 0;
// 0x1b000015 null argument or zero length (nothing changes); 0x1b000029 part
// header not complete in the first chunk, or the Content-Length too small for
// the header and the closing delimiter; 0x1b000028 the part does not begin
// with a line holding the boundary; 0x1b00002b a malformed part header or
// bytes after the file that are not the closing delimiter; 0x1b000012. After
// an error no bytes are returned, and every later call repeats the error.
u32 QMW_WEB_UploadDecode(QMW_WEB_S_UPLOAD_DECODER* pstDecoder, const u8* pucChunk, u32 ulChunkLength,
                         const u8** ppucPayload, u32* pulPayloadLength);

// Releases both names, the boundary texts and the record. Returns 0;
// 0x1b000015 for null.
u32 QMW_WEB_UploadDestroyDecoder(QMW_WEB_S_UPLOAD_DECODER* pstDecoder);

// The name to store an upload under: the part's file name after its last
// "/" or "\", else the field name, else "upload.data". Returns 0 with the
// name in pszOut; 0x1b000015 for a null argument, a name that does not fit,
// or a name that is "." or ".." or holds a control byte.
u32 QMW_WEB_UploadFileName(const QMW_WEB_S_UPLOAD_DECODER* pstDecoder, char* pszOut, u32 ulSize);

// Creates (or truncates) the file of that base name in a device folder
// (mapped through the board root) for writing; a link there or on the way
// is not followed (runtime/bsp_file.h). Returns 0 with *ppFile; 0x1b000015 a
// null argument or a name that is not a plain base name; 0x1b00000f the
// file cannot be created, or the name is taken by anything but a regular
// file.
u32 QMW_WEB_UploadOpenFile(const char* pszDeviceDir, const char* pszBaseName, FILE** ppFile);

// Splits a whole body of ulBodyLength bytes, the request's full body, into
// its parts: *ppstParts receives an array of *pulCount parts, released with
// QMW_WEB_UploadFreeParts. Returns 0; 0x1b000003 null or zero argument; the
// codes of QMW_WEB_UploadCreateDecoder; 0x1b000029 body length differs from
// the Content-Length or a part header is incomplete; 0x1b000028 no boundary
// in the body; 0x1b00002b a part without a following boundary or a malformed
// part header; 0x1b000012.
u32 QMW_WEB_UploadDecodeAll(u32 ulConnection, const u8* pucBody, u32 ulBodyLength,
                            QMW_WEB_S_UPLOAD_PART** ppstParts, u32* pulCount);
// The same with a decoder made by the caller (not released here).
u32 QMW_WEB_UploadDecodeBody(const QMW_WEB_S_UPLOAD_DECODER* pstDecoder, const u8* pucBody, u32 ulBodyLength,
                             QMW_WEB_S_UPLOAD_PART** ppstParts, u32* pulCount);
void QMW_WEB_UploadFreeParts(QMW_WEB_S_UPLOAD_PART* pstParts, u32 ulCount);
