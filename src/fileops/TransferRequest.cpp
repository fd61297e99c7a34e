/*
 * Turns a TransferRequest into a Message and back, so that a transfer can be passed on as a
 * message. CodeOf picks the message code from the kind; the field names below are shared by both
 * directions and must stay the same for them. Copy, move, link and upload share B_SIMPLE_DATA, so
 * FromMessage tells them apart by fields: a session field means upload, otherwise the TypeOfCopy
 * text decides. FromMessage reads delete, pack, unpack and download by their own codes, gives
 * nothing for other codes, and finally drops a request that AsksForSomething finds empty.
 */
#include "fileops/TransferRequest.h"

#include "platform/MessageCodes.h"

namespace {
// The fields of a routed request.
constexpr const char* kRefs = "refs";
constexpr const char* kFrom = "From";
constexpr const char* kTypeOfCopy = "TypeOfCopy";
constexpr const char* kDragging = "Dragging";
constexpr const char* kArchive = "Archive";
constexpr const char* kCopyFrom = "CopyFrom";
constexpr const char* kZipFile = "ZipFile";
constexpr const char* kZipDir = "ZipDir";
constexpr const char* kSession = "Session";
constexpr const char* kHost = "Host";
constexpr const char* kUser = "User";
constexpr const char* kPassword = "Password";
constexpr const char* kFtpPath = "FtpPath";
constexpr const char* kPort = "Port";
constexpr const char* kFtpFile = "FtpFile";
constexpr const char* kFtpDir = "FtpDir";
constexpr const char* kConnections = "Connections";
constexpr const char* kProtocol = "Protocol";
constexpr const char* kCertificate = "Certificate";
// EndpointOf compares the protocol field with these texts exactly, so a sender must use the same
// spelling.
constexpr const char* kTlsProtocol = "FTP over TLS"; // the sessions' texts for them
constexpr const char* kSftpProtocol = "SFTP";
constexpr const char* kSftpLogin = "SftpLogin";

// The switch has no default, which lets a compiler warn when a new kind lacks a case; the last
// return serves only values outside the enumeration.
uint32_t CodeOf(TransferKind kind)
{
    switch (kind) {
    case TransferKind::Copy:
    case TransferKind::Move:
    case TransferKind::Link:
    case TransferKind::Upload: return B_SIMPLE_DATA;
    case TransferKind::Delete: return ID_XFER_DELETE;
    case TransferKind::Pack: return ID_XFER_PACK;
    case TransferKind::Unpack: return ID_XFER_UNPACK;
    case TransferKind::Download: return ID_XFER_DOWNLOAD;
    case TransferKind::Checksum: return ID_XFER_CHECKSUM;
    case TransferKind::Verify: return ID_XFER_VERIFY;
    case TransferKind::Rename: return ID_XFER_RENAME;
    case TransferKind::Compare: return ID_XFER_COMPARE;
    case TransferKind::Synchronise: return ID_XFER_SYNC;
    case TransferKind::Split: return ID_XFER_SPLIT;
    case TransferKind::Join: return ID_XFER_JOIN;
    }
    return B_SIMPLE_DATA;
}

// Reads index 0, 1, 2 and on until the first failed lookup, so the order is kept and a field that
// is absent gives an empty list.
std::vector<std::string> Strings(const Message& message, const char* field)
{
    std::vector<std::string> values;
    std::string value;
    for (int i = 0; message.FindString(field, &value, i); ++i)
        values.push_back(value);
    return values;
}

void AddStrings(Message* message, const char* field, const std::vector<std::string>& values)
{
    for (const std::string& value : values)
        message->AddString(field, value);
}

// Leaves out the session name. ToMessage adds that for uploads alone, where the field also marks
// the kind.
void AddEndpoint(Message* message, const TransferEndpoint& endpoint)
{
    if (endpoint.tls) {
        message->AddString(kProtocol, kTlsProtocol);
        message->AddString(kCertificate, endpoint.certificate);
    }
    if (endpoint.sftp) {
        message->AddString(kProtocol, kSftpProtocol);
        message->AddString(kSftpLogin, endpoint.login);
    }
    message->AddString(kHost, endpoint.host);
    message->AddString(kUser, endpoint.user);
    message->AddString(kPassword, endpoint.password);
    message->AddString(kFtpPath, endpoint.folder);
    message->AddInt32(kPort, endpoint.port);
    // Zero is left out, and EndpointOf puts 0 back when the field is absent.
    if (endpoint.connections > 0)
        message->AddInt32(kConnections, endpoint.connections);
}

// The reverse of AddEndpoint, plus the session. Without a protocol field both tls and sftp are
// false; as one string is compared with two different texts, at most one of them becomes true.
TransferEndpoint EndpointOf(const Message& message)
{
    TransferEndpoint endpoint;
    endpoint.session = message.GetString(kSession);
    endpoint.host = message.GetString(kHost);
    endpoint.user = message.GetString(kUser);
    endpoint.password = message.GetString(kPassword);
    endpoint.folder = message.GetString(kFtpPath);
    // The endpoint's own initial port serves as the default, so a message without a port leaves it
    // unchanged.
    endpoint.port = message.GetInt32(kPort, endpoint.port);
    endpoint.connections = message.GetInt32(kConnections, 0);
    endpoint.tls = message.GetString(kProtocol) == kTlsProtocol;
    endpoint.certificate = message.GetString(kCertificate);
    endpoint.sftp = message.GetString(kProtocol) == kSftpProtocol;
    endpoint.login = message.GetString(kSftpLogin);
    return endpoint;
}
} // namespace

// Delete gives false although it works on entries too; AsksForSomething has its own, longer list
// of kinds that need entries.
bool IsEntriesTransfer(TransferKind kind)
{
    return kind == TransferKind::Copy || kind == TransferKind::Move || kind == TransferKind::Link
        || kind == TransferKind::Pack;
}

// The match is exact and case-sensitive ("UnPack" has a capital P). Empty or unknown text means
// Copy, so a message without TypeOfCopy is read as a copy.
TransferKind TransferKindFromText(const std::string& typeOfCopy)
{
    if (typeOfCopy == "Move")
        return TransferKind::Move;
    if (typeOfCopy == "Link")
        return TransferKind::Link;
    if (typeOfCopy == "Pack")
        return TransferKind::Pack;
    if (typeOfCopy == "UnPack")
        return TransferKind::Unpack;
    return TransferKind::Copy;
}

// Reverses TransferKindFromText for the five kinds that have a text. Other kinds also give "Copy",
// so the result does not identify them: Delete would come back as Copy.
const char* TransferKindText(TransferKind kind)
{
    switch (kind) {
    case TransferKind::Move: return "Move";
    case TransferKind::Link: return "Link";
    case TransferKind::Pack: return "Pack";
    case TransferKind::Unpack: return "UnPack";
    default: return "Copy";
    }
}

// The listed kinds need at least one entry. The others pass even with empty lists, so an unpack
// that names no files or folders is still a request.
bool TransferRequest::AsksForSomething() const
{
    switch (kind) {
    case TransferKind::Copy:
    case TransferKind::Move:
    case TransferKind::Link:
    case TransferKind::Delete:
    case TransferKind::Pack:
    case TransferKind::Checksum:
    case TransferKind::Split:
    case TransferKind::Join: return !entries.empty();
    default: return true;
    }
}

Message TransferRequest::ToMessage() const
{
    Message message(CodeOf(kind));
    // The refs go in under one field name in list order, and FromMessage reads them back by index
    // in that order.
    for (const entry_ref& ref : entries)
        message.AddRef(kRefs, ref);
    if (!source.empty())
        message.AddString(kFrom, source);
    switch (kind) {
    case TransferKind::Copy:
    case TransferKind::Move:
    case TransferKind::Link:
    // For Pack the text is only additional: its own message code decides the kind when the message
    // is read.
    case TransferKind::Pack: message.AddString(kTypeOfCopy, TransferKindText(kind)); break;
    case TransferKind::Upload:
        if (endpoint) {
            // FromMessage recognises an upload by this field alone, since the message code is the
            // same as for a copy.
            message.AddString(kSession, endpoint->session);
            AddEndpoint(&message, *endpoint);
        }
        break;
    case TransferKind::Unpack:
        message.AddString(kArchive, archive);
        message.AddString(kCopyFrom, archiveFolder);
        AddStrings(&message, kZipFile, files);
        AddStrings(&message, kZipDir, folders);
        break;
    case TransferKind::Download:
        if (endpoint)
            AddEndpoint(&message, *endpoint);
        AddStrings(&message, kFtpFile, files);
        AddStrings(&message, kFtpDir, folders);
        break;
    default: break;
    }
    // Written only when true; an absent field reads back as not dragged.
    if (dragged)
        message.AddString(kDragging, "true");
    return message;
}

std::optional<TransferRequest> TransferRequest::FromMessage(const Message& message)
{
    TransferRequest request;
    entry_ref ref;
    for (int i = 0; message.FindRef(kRefs, &ref, i); ++i)
        request.entries.push_back(ref);
    request.source = message.GetString(kFrom);
    request.dragged = message.GetString(kDragging) == "true";
    switch (message.what) {
    case B_SIMPLE_DATA:
        // Tested before TypeOfCopy, so a message with both fields is an upload.
        if (message.HasField(kSession)) {
            request.kind = TransferKind::Upload;
            request.endpoint = EndpointOf(message);
            break;
        }
        request.kind = TransferKindFromText(message.GetString(kTypeOfCopy));
        // A text of "Pack" or "UnPack" is accepted under this code but carried out as a copy; the
        // real pack and unpack arrive under their own codes, and only the unpack case reads the
        // archive fields.
        if (request.kind == TransferKind::Pack || request.kind == TransferKind::Unpack)
            request.kind = TransferKind::Copy; // a 'DATA' request is a copy, move or link
        break;
    case ID_XFER_DELETE: request.kind = TransferKind::Delete; break;
    case ID_XFER_PACK: request.kind = TransferKind::Pack; break;
    case ID_XFER_UNPACK:
        request.kind = TransferKind::Unpack;
        request.archive = message.GetString(kArchive);
        request.archiveFolder = message.GetString(kCopyFrom);
        request.files = Strings(message, kZipFile);
        request.folders = Strings(message, kZipDir);
        break;
    case ID_XFER_DOWNLOAD:
        request.kind = TransferKind::Download;
        request.endpoint = EndpointOf(message);
        request.files = Strings(message, kFtpFile);
        request.folders = Strings(message, kFtpDir);
        break;
    default: return std::nullopt;
    }
    // Checked last, when both the kind and the entries are known: a copy message without refs
    // gives nothing, while a download without file names passes.
    if (!request.AsksForSomething())
        return std::nullopt;
    return request;
}
