// Runs module operations of the host library on a zeroed state block, with host calls bound
// to in-memory streams and a trap landing that throws ModuleTrap.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "checked/checked.h"
#include "checked/context_block.h"
#include "pipeline/kernels.h"
#include "pipeline/main_flow.h"
#include "runner/host_streams.h"
#include "tests/support/seed_export.h"
#include "tests/support/reason_name.h"

using Bytes = std::vector<uint8_t>;

struct ModuleTrap {};

class ModuleHarness {
public:
    // block_bytes: a larger block holds the sampler's block at its start (the engine's does).
    explicit ModuleHarness(size_t block_bytes = sizeof(ContextBlock))
        : block_(static_cast<ContextBlock*>(std::calloc(1, block_bytes))),
          block_bytes_(block_bytes),
          output_(static_cast<uint8_t*>(std::calloc(1, OUTPUT_AREA_SIZE))),
          ctx_{*block_} {
        live().push_back(this);
        block_->slots.trap_landing = reinterpret_cast<uint64_t>(&throw_trap);
        block_->slots.host_read = &host_read;
        block_->slots.host_write = &host_write;
        set_input({});
        block_->slots.output_stream = {output_, OUTPUT_AREA_SIZE, 0};
        choose_kernels(ctx_, CPU_BASELINE);  // as Ctx starts; tests choose other paths
    }
    ~ModuleHarness() {
        std::free(block_);
        std::free(output_);
        std::vector<ModuleHarness*>& all = live();
        all.erase(std::find(all.begin(), all.end(), this));
    }
    ModuleHarness(const ModuleHarness&) = delete;
    ModuleHarness& operator=(const ModuleHarness&) = delete;

    ContextBlock& block() { return *block_; }
    Ctx& ctx() { return ctx_; }
    Reason reason() const { return ctx_.last_reject; }

    void set_input(std::vector<uint8_t> bytes) {
        input_ = std::move(bytes);
        block_->slots.input_stream = {input_.data(), static_cast<int64_t>(input_.size()), 0};
    }
    std::vector<uint8_t> output() const {
        return {output_, output_ + block_->slots.output_stream.pos};
    }
    // Places a PNG file in image_bytes as request reading would.
    void set_image(const std::vector<uint8_t>& png) {
        std::memcpy(block_->image_bytes, png.data(), png.size());
        block_->image_length = static_cast<int64_t>(png.size());
    }
    // The whole request through module_main; the result, or -2 for a trap.
    int64_t run_main(std::vector<uint8_t> request) {
        export_seed("request", request);
        set_input(std::move(request));
        try {
            return module_main(ctx_);
        } catch (const ModuleTrap&) {
            return -2;
        }
    }

private:
    // Every harness alive; a host call belongs to the one whose state block holds its buffer,
    // since module code passes only areas of its own block. Several harnesses may be alive at
    // once (tests that compare two decoders side by side).
    static std::vector<ModuleHarness*>& live() {
        static std::vector<ModuleHarness*> harnesses;
        return harnesses;
    }
    static ModuleHarness* owner(const uint8_t* buf) {
        for (ModuleHarness* h : live()) {
            const auto* begin = reinterpret_cast<const uint8_t*>(h->block_);
            if (buf >= begin && buf < begin + h->block_bytes_) return h;
        }
        return nullptr;
    }
    static void throw_trap(ContextBlock*) { throw ModuleTrap{}; }
    static MODULE_ABI int64_t host_read(int64_t fd, uint8_t* buf, int64_t buflen, int64_t off,
                                        int64_t n) {
        ModuleHarness* h = owner(buf);
        if (h == nullptr) return -HOST_EINVAL;
        return host_stream_transfer(h->block_->slots.input_stream, 0, false, fd, buf, buflen, off,
                                    n);
    }
    static MODULE_ABI int64_t host_write(int64_t fd, uint8_t* buf, int64_t buflen, int64_t off,
                                         int64_t n) {
        ModuleHarness* h = owner(buf);
        if (h == nullptr) return -HOST_EINVAL;
        return host_stream_transfer(h->block_->slots.output_stream, 1, true, fd, buf, buflen, off,
                                    n);
    }

    ContextBlock* block_;
    size_t block_bytes_;
    uint8_t* output_;
    Ctx ctx_;
    std::vector<uint8_t> input_;
};
