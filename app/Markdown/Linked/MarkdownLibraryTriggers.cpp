// Linked straight into the programs that render Markdown (never from an archive, whose symbols the
// window module keeps to itself): the Markdown library must find this function in place of its own.
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <dlfcn.h>

#include <atomic>
#include <mutex>

#include "Markdown/MarkdownRenderer.hpp"

// Every parser of the renderer attaches the same extensions: the first parse marks their trigger
// characters and they stay marked, so that a parse that ends no longer clears them under one still
// running (see MarkdownRenderer.cpp).
extern "C" __attribute__((visibility("default"))) void cmark_manage_extensions_special_characters(cmark_parser* parser,
                                                                                                  int add) {
    using Manage = void (*)(cmark_parser*, int);
    static const auto library = reinterpret_cast<Manage>(dlsym(RTLD_NEXT, "cmark_manage_extensions_special_characters"));
    static std::mutex marking;
    static std::atomic<bool> marked{false};
    quorvex::MarkdownRenderer::noteTriggersMarkedHere();
    if (!add || !library || marked.load(std::memory_order_acquire) || !cmark_parser_get_syntax_extensions(parser)) return;
    std::lock_guard lock(marking);
    if (!marked.load(std::memory_order_relaxed)) {
        library(parser, add);
        marked.store(true, std::memory_order_release);
    }
}
