#include "Engine/FileWriter.hpp"

#include <fcntl.h>

#include "Engine/EditedDocument.hpp"
#include "Platform/Dispatch.hpp"
#include "Storage/BlockReader.hpp"
#include "Storage/MappedFile.hpp"

// Writing a whole document, apart from the write frame: a tool that writes through the frame
// alone links none of the document machinery.

namespace quorvex::FileWriter {

namespace {

// Bytes of the original file copied unchanged, block by block: inside the kernel where the two
// files allow it, else read and written. The file coming up short fails the write.
WriteResult copyOriginal(int descriptor, const MappedFile& file, ByteRange range, const CancelToken& token,
                         ProgressThrottle& throttle, int64_t done) {
    bool inKernel = true;
    BlockReader reader(file);
    for (int64_t offset = range.lowerBound; offset < range.upperBound; offset += blockLength) {
        if (token.isCancelled()) return WriteError::cancelled();
        const ByteRange slice{offset, std::min(offset + blockLength, range.upperBound)};
        if (inKernel) {
            int64_t copied = 0;
            const int failure = file.copyTo(descriptor, slice, copied);
            if (failure < 0) return WriteError::fileChanged();
            // EBADF: an output open for appending (standard output sent to the end of a log).
            const bool impossible = copied == 0 && (failure == EXDEV || failure == EINVAL || failure == ENOSYS ||
                                                   failure == EOPNOTSUPP || failure == EBADF);
            if (failure != 0 && !impossible) return WriteError::writeFailed(failure);
            if (failure == 0) {
                startWriteback(descriptor, slice.count());
                throttle.advance(done + slice.upperBound - range.lowerBound);
                continue;
            }
            inKernel = false;
        }
        WriteResult result;
        const bool complete = reader.forEach(slice, 0, [&](const BlockReader::Span& span) {
            result = writeBytes(descriptor, span.bytes);
            return bool(result);
        });
        if (!result) return result;
        if (!complete) return WriteError::fileChanged();
        throttle.advance(done + slice.upperBound - range.lowerBound);
    }
    return {};
}

// Reserves the blocks of a file about to be written, keeping its size, so that the writeback
// started while it is written finds them allocated. Allocating them there holds the file's block
// map while the allocator may read its bitmaps from a busy disk, and each write waits for the same
// map to reserve its own blocks: the writer stood still for up to hundreds of milliseconds at a
// time. Only a hint: where a file system or descriptor cannot preallocate, the writes go on as
// before and report any failure themselves.
void preallocate(int descriptor, int64_t length) {
    if (length > 0) ::fallocate(descriptor, FALLOC_FL_KEEP_SIZE, 0, length);
}

WriteResult streamPieces(int descriptor, const EditedDocument& document, const CancelToken& token,
                         const Progress& progress) {
    const int64_t length = document.length();
    ProgressThrottle throttle(length, progress);
    std::vector<PieceTable::Piece> pieces;
    if (length > 0) pieces = document.pieceTable().pieces({0, length});
    const std::vector<ByteView> retired = document.retiredBuffers();
    preallocate(descriptor, length);
    int64_t done = 0;
    for (const auto& piece : pieces) {
        if (token.isCancelled()) return WriteError::cancelled();
        if (piece.source.kind == PieceTable::Piece::Source::Kind::added) {
            for (int64_t offset = 0; offset < piece.length; offset += blockLength) {
                if (token.isCancelled()) return WriteError::cancelled();
                const int64_t count = std::min(blockLength, piece.length - offset);
                Bytes slice;
                try {
                    // Copied out under the add buffer's lock, written after it is released.
                    slice = document.addBuffer().bytes({piece.start + offset, piece.start + offset + count});
                } catch (const AddedBytesReadError&) {
                    return WriteError::writeFailed(EIO); // a short slice would corrupt the file
                }
                if (WriteResult result = writeBytes(descriptor, slice); !result) return result;
                throttle.advance(done + offset + count);
            }
        } else if (piece.source.kind == PieceTable::Piece::Source::Kind::original &&
                   WholeFileReads::current().readsBlocks()) {
            if (WriteResult result = copyOriginal(descriptor, document.file(), {piece.start, piece.start + piece.length},
                                                  token, throttle, done);
                !result)
                return result;
        } else {
            ByteView source = piece.source.kind == PieceTable::Piece::Source::Kind::original
                                  ? document.file().bytes()
                                  : retired[std::size_t(piece.source.retiredIndex)];
            if (!source.empty()) {
                ByteView bytes = source.subspan(std::size_t(piece.start), std::size_t(piece.length));
                if (WriteResult result = writeSlices(descriptor, bytes, token, throttle, done); !result) return result;
            }
        }
        done += piece.length;
    }
    throttle.finish();
    return {};
}

} // namespace

WriteResult streamDocument(int descriptor, const EditedDocument& document, const CancelToken& token,
                           const Progress& progress) {
    return checkingSource(streamPieces(descriptor, document, token, progress), document.file());
}

WriteResult saveDocumentSynchronously(const EditedDocument& document, const WriteDestination& destination,
                                      const CancelToken& token) {
    return performWrite(
        destination, [&](int descriptor) { return streamDocument(descriptor, document, token, nullptr); }, newDocumentMode,
        &token);
}

void saveDocument(std::shared_ptr<const EditedDocument> document, const WriteDestination& destination,
                  std::shared_ptr<CancelToken> token, Progress onProgress, Completion completion) {
    Dispatch::asyncGlobalThenMain(
        [document, destination, token, progress = Dispatch::onMainQueue(std::move(onProgress))] {
            return performWrite(
                destination, [&](int descriptor) { return streamDocument(descriptor, *document, *token, progress); },
                newDocumentMode, token.get());
        },
        std::move(completion));
}

} // namespace quorvex::FileWriter
