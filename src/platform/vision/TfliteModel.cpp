/*
 * Turns the bytes of a TensorFlow Lite file into a plain `Model` that no longer refers to those
 * bytes. `parseModel` walks the flatbuffer through `Reader`, first operator codes and buffers,
 * then the tensors and operators of the first subgraph, and finally checks the indices that tie
 * these lists together. Errors are sticky: `Reader` remembers the first fault, the loops stop on
 * it, and `parseModel` turns it into its error text. The remaining functions work on a finished
 * `Model` and decode a tensor's raw bytes into floats or integers, giving an empty result where
 * type or size do not fit.
 */
#include "platform/vision/TfliteModel.h"

#include <cmath>
#include <cstring>

namespace morvane::vision::tflite {

namespace {

// A bounds-checked view of flatbuffer tables. Any fault sets `failed` and
// `why`; reads after a fault return zeros, so callers check once at the end.
class Reader {
public:
    // Keeps only a reference, so the byte vector must outlive the reader and must not change size
    // while it is in use.
    explicit Reader(const std::vector<uint8_t>& b) : bytes_(b) {}

    bool failed = false;
    std::string why;

    void fail(const std::string& w) {
        // The first reason wins. A fault usually sets off further ones, since later steps work on
        // zeros, and those would hide the real cause.
        if (!failed) why = w;
        failed = true;
    }

    // Compares `len` with the bytes left instead of testing `pos + len`, because a huge 64-bit
    // length from the file could wrap that sum round to a small number.
    bool inside(uint64_t pos, uint64_t len) const { return pos <= bytes_.size() && len <= bytes_.size() - pos; }

    template <typename T>
    T scalarAt(uint64_t pos) {
        if (!inside(pos, sizeof(T))) {
            fail("read past the end of the file");
            return T{};
        }
        T v;
        // Copied byte by byte because a position in the file need not be aligned for `T`.
        std::memcpy(&v, bytes_.data() + pos, sizeof(T));
        return v;
    }

    // A table: its position and its vtable's position and size.
    struct Table {
        uint64_t pos = 0, vtable = 0;
        uint16_t vtableSize = 0;
        bool valid = false;
    };

    Table table(uint64_t pos) {
        Table t;
        const int32_t soff = scalarAt<int32_t>(pos);
        // A table starts with a signed offset that is subtracted from its own position to find the
        // vtable: a table at 100 holding 20 has its vtable at 80. The sum is done in signed 64
        // bits so that a result before the start of the file shows as negative.
        const int64_t vt = int64_t(pos) - int64_t(soff);
        if (failed || vt < 0 || !inside(uint64_t(vt), 4)) {
            fail("bad table");
            return t;
        }
        t.pos = pos;
        t.vtable = uint64_t(vt);
        t.vtableSize = scalarAt<uint16_t>(t.vtable);
        // The vtable opens with two 16-bit sizes, hence at least 4 bytes, and consists of 16-bit
        // entries, hence an even size. With its whole extent checked here, `field` can read
        // entries without a fault.
        if (t.vtableSize < 4 || (t.vtableSize & 1) || !inside(t.vtable, t.vtableSize)) {
            fail("bad vtable");
            return t;
        }
        t.valid = true;
        return t;
    }

    // Position of field `slot`, or 0 when absent.
    uint64_t field(const Table& t, int slot) {
        if (!t.valid) return 0;
        // Entries follow the two leading sizes, two bytes each: slot 2 lies at 4 + 2 * 2 = 8 and
        // needs a vtable of at least 10 bytes. A shorter vtable means the writer did not know the
        // field, which counts as absent and is no fault.
        const uint64_t entry = 4 + 2 * uint64_t(slot);
        if (entry + 2 > t.vtableSize) return 0;
        const uint16_t off = scalarAt<uint16_t>(t.vtable + entry);
        if (off == 0) return 0;
        return t.pos + off;
    }

    template <typename T>
    T scalar(const Table& t, int slot, T fallback) {
        const uint64_t p = field(t, slot);
        // Position 0 stands for an absent field, so the caller's fallback applies. A present field
        // is still bounds-checked by `scalarAt`.
        return p ? scalarAt<T>(p) : fallback;
    }

    // Follows the uoffset stored at `pos`.
    uint64_t deref(uint64_t pos) {
        const uint32_t off = scalarAt<uint32_t>(pos);
        // The offset counts from the place where it is stored, not from the start of the file.
        // Zero would point at itself and is refused; the 4 bytes required at the target are the
        // least a table or vector begins with.
        const uint64_t target = pos + off;
        if (failed || off == 0 || !inside(target, 4)) {
            fail("bad offset");
            return 0;
        }
        return target;
    }

    Table subTable(const Table& t, int slot) {
        const uint64_t p = field(t, slot);
        // An absent table is not a fault: the caller gets an invalid `Table`, from which the
        // readers return fallbacks or empty vectors.
        if (!p) return {};
        const uint64_t target = deref(p);
        return failed ? Table{} : table(target);
    }

    // A vector field: position of its first element and its length.
    struct Vec {
        uint64_t first = 0;
        uint32_t length = 0;
    };

    Vec vec(const Table& t, int slot, size_t elementSize) {
        const uint64_t p = field(t, slot);
        if (!p) return {};
        const uint64_t v = deref(p);
        if (failed) return {};
        Vec out;
        out.length = scalarAt<uint32_t>(v);
        out.first = v + 4;
        // The product is formed in 64 bits, so a 32-bit length times an element size of up to 8
        // cannot overflow.
        if (!inside(out.first, uint64_t(out.length) * elementSize)) {
            fail("vector past the end of the file");
            return {};
        }
        return out;
    }

    template <typename T>
    std::vector<T> scalars(const Table& t, int slot) {
        const Vec v = vec(t, slot, sizeof(T));
        // `vec` has already matched the length against the file, so a corrupt length cannot ask
        // for more memory than the file itself takes.
        std::vector<T> out(v.length);
        if (v.length) std::memcpy(out.data(), bytes_.data() + v.first, size_t(v.length) * sizeof(T));
        return out;
    }

    std::string string(const Table& t, int slot) {
        const Vec v = vec(t, slot, 1);
        return std::string(reinterpret_cast<const char*>(bytes_.data() + v.first), v.length);
    }

    Table element(const Vec& v, uint32_t i) {
        // The elements are 4-byte offsets, each relative to its own place. The vector must have
        // been read with an element size of 4, and `i` must be below its length.
        const uint64_t p = v.first + 4 * uint64_t(i);
        const uint64_t target = deref(p);
        return failed ? Table{} : table(target);
    }

    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    const std::vector<uint8_t>& bytes_;
};

// Field slots of the schema tables read here.
namespace slot {
constexpr int modelOperatorCodes = 1, modelSubgraphs = 2, modelBuffers = 4;
constexpr int codeDeprecated = 0, codeCustom = 1, codeBuiltin = 3;
constexpr int sgTensors = 0, sgInputs = 1, sgOutputs = 2, sgOperators = 3;
constexpr int tShape = 0, tType = 1, tBuffer = 2, tName = 3;
constexpr int opIndex = 0, opInputs = 1, opOutputs = 2, opOptions = 4, opCustomOptions = 5;
constexpr int bufData = 0, bufOffset = 1, bufSize = 2;
}  // namespace slot

OpOptions readOptions(Reader& r, const Reader::Table& o, int32_t code) {
    OpOptions opt;
    // An operator without an options table keeps the defaults of `OpOptions`, such as stride 1.
    // Where the table exists but leaves a stride out, the stride becomes 0 instead, which
    // `buildNet` refuses for convolutions and pools.
    if (!o.valid) return opt;
    switch (TfliteOp(code)) {
    case TfliteOp::conv2d:
        opt.padding = Padding(r.scalar<int8_t>(o, 0, 0));
        opt.strideW = r.scalar<int32_t>(o, 1, 0);
        opt.strideH = r.scalar<int32_t>(o, 2, 0);
        opt.activation = Activation(r.scalar<int8_t>(o, 3, 0));
        opt.dilationW = r.scalar<int32_t>(o, 4, 1);
        opt.dilationH = r.scalar<int32_t>(o, 5, 1);
        break;
    case TfliteOp::depthwiseConv2d:
        opt.padding = Padding(r.scalar<int8_t>(o, 0, 0));
        opt.strideW = r.scalar<int32_t>(o, 1, 0);
        opt.strideH = r.scalar<int32_t>(o, 2, 0);
        // The multiplier takes slot 3 here, which moves the activation and both dilations one slot
        // further than in conv2d; the two cases cannot share their reads.
        opt.depthMultiplier = r.scalar<int32_t>(o, 3, 0);
        opt.activation = Activation(r.scalar<int8_t>(o, 4, 0));
        opt.dilationW = r.scalar<int32_t>(o, 5, 1);
        opt.dilationH = r.scalar<int32_t>(o, 6, 1);
        break;
    case TfliteOp::averagePool2d:
    case TfliteOp::maxPool2d:
        opt.padding = Padding(r.scalar<int8_t>(o, 0, 0));
        opt.strideW = r.scalar<int32_t>(o, 1, 0);
        opt.strideH = r.scalar<int32_t>(o, 2, 0);
        opt.filterW = r.scalar<int32_t>(o, 3, 0);
        opt.filterH = r.scalar<int32_t>(o, 4, 0);
        opt.activation = Activation(r.scalar<int8_t>(o, 5, 0));
        break;
    case TfliteOp::add:
    case TfliteOp::mul:
        opt.activation = Activation(r.scalar<int8_t>(o, 0, 0));
        break;
    case TfliteOp::resizeBilinear:
        opt.alignCorners = r.scalar<uint8_t>(o, 2, 0) != 0;
        opt.halfPixelCenters = r.scalar<uint8_t>(o, 3, 0) != 0;
        break;
    case TfliteOp::mean:
        opt.keepDims = r.scalar<uint8_t>(o, 0, 0) != 0;
        break;
    default:
        break;
    }
    return opt;
}

bool validIndex(int32_t i, size_t count) { return i >= 0 && size_t(i) < count; }

}  // namespace

const std::vector<uint8_t>& Model::data(int tensor) const {
    static const std::vector<uint8_t> none;
    if (!validIndex(tensor, tensors.size())) return none;
    // `parseModel` has checked this index, but a `Model` can also be filled by hand, so a bad
    // buffer index gives the shared empty vector. Otherwise the reference points into the model
    // and lasts only as long as its buffers.
    const uint32_t b = tensors[size_t(tensor)].buffer;
    return b < buffers.size() ? buffers[b] : none;
}

size_t Model::elementCount(const Tensor& t) {
    if (t.shape.empty()) return 1;  // a scalar
    size_t n = 1;
    for (int32_t d : t.shape) {
        if (d < 0) return 0;
        n *= size_t(d);
    }
    return n;
}

std::optional<Model> parseModel(const std::vector<uint8_t>& bytes, std::string* error) {
    auto failWith = [&](const std::string& why) -> std::optional<Model> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (bytes.size() < 8) return failWith("file too short");
    if (std::memcmp(bytes.data() + 4, "TFL3", 4) != 0) return failWith("not a TensorFlow Lite model (no TFL3 mark)");

    Reader r(bytes);
    // Bytes 0 to 3 hold the offset of the root table and bytes 4 to 7 the mark, which is why 8
    // bytes are the minimum. If `deref` fails, `table` sees the fault and returns an invalid root.
    const Reader::Table root = r.table(r.deref(0));
    Model m;

    // Operator codes: the larger of the old byte code and the new int code.
    struct Code {
        int32_t builtin;
        std::string custom;
    };
    std::vector<Code> codes;
    const Reader::Vec codeVec = r.vec(root, slot::modelOperatorCodes, 4);
    for (uint32_t i = 0; i < codeVec.length && !r.failed; ++i) {
        const Reader::Table c = r.element(codeVec, i);
        const int32_t deprecated = r.scalar<int8_t>(c, slot::codeDeprecated, 0);
        const int32_t builtin = r.scalar<int32_t>(c, slot::codeBuiltin, 0);
        // A field that is absent reads as 0, so the maximum picks the one that was written: an old
        // byte code of 3 with no int code gives 3, while a code above 127, too large for the byte,
        // comes from the int field.
        codes.push_back({std::max(deprecated, builtin), r.string(c, slot::codeCustom)});
    }

    const Reader::Vec bufVec = r.vec(root, slot::modelBuffers, 4);
    for (uint32_t i = 0; i < bufVec.length && !r.failed; ++i) {
        const Reader::Table b = r.element(bufVec, i);
        std::vector<uint8_t> data = r.scalars<uint8_t>(b, slot::bufData);
        const uint64_t off = r.scalar<uint64_t>(b, slot::bufOffset, 0);
        const uint64_t size = r.scalar<uint64_t>(b, slot::bufSize, 0);
        // A buffer's bytes may lie outside the tables, at an offset counted from the start of the
        // file. That place is used only when there is no inline data.
        if (data.empty() && off > 1 && size > 0) {
            if (!r.inside(off, size)) r.fail("buffer past the end of the file");
            else data.assign(bytes.begin() + long(off), bytes.begin() + long(off + size));
        }
        m.buffers.push_back(std::move(data));
    }

    const Reader::Vec sgVec = r.vec(root, slot::modelSubgraphs, 4);
    // The fault is tested first so that a damaged file reports its own reason and not a missing
    // subgraph.
    if (!r.failed && sgVec.length == 0) return failWith("the model has no subgraph");
    const Reader::Table sg = r.failed ? Reader::Table{} : r.element(sgVec, 0);

    const Reader::Vec tVec = r.vec(sg, slot::sgTensors, 4);
    for (uint32_t i = 0; i < tVec.length && !r.failed; ++i) {
        const Reader::Table t = r.element(tVec, i);
        Tensor tensor;
        tensor.shape = r.scalars<int32_t>(t, slot::tShape);
        tensor.type = TensorType(r.scalar<int8_t>(t, slot::tType, 0));
        tensor.buffer = r.scalar<uint32_t>(t, slot::tBuffer, 0);
        tensor.name = r.string(t, slot::tName);
        m.tensors.push_back(std::move(tensor));
    }
    m.inputs = r.scalars<int32_t>(sg, slot::sgInputs);
    m.outputs = r.scalars<int32_t>(sg, slot::sgOutputs);

    const Reader::Vec opVec = r.vec(sg, slot::sgOperators, 4);
    for (uint32_t i = 0; i < opVec.length && !r.failed; ++i) {
        const Reader::Table o = r.element(opVec, i);
        Operator op;
        const uint32_t index = r.scalar<uint32_t>(o, slot::opIndex, 0);
        if (index >= codes.size()) {
            r.fail("operator code index out of range");
            break;
        }
        op.code = codes[index].builtin;
        op.customCode = codes[index].custom;
        op.inputs = r.scalars<int32_t>(o, slot::opInputs);
        op.outputs = r.scalars<int32_t>(o, slot::opOutputs);
        op.options = readOptions(r, r.subTable(o, slot::opOptions), op.code);
        op.customOptions = r.scalars<uint8_t>(o, slot::opCustomOptions);
        m.operators.push_back(std::move(op));
    }
    if (r.failed) return failWith(r.why);

    // Every index the graph uses must name a tensor, and every tensor's
    // buffer must exist and, when it holds data, hold exactly its shape.
    const size_t nt = m.tensors.size();
    for (const Tensor& t : m.tensors) {
        if (t.buffer >= m.buffers.size()) return failWith("tensor buffer index out of range");
        const auto& d = m.buffers[t.buffer];
        if (d.empty()) continue;
        size_t elem = 0;
        switch (t.type) {
        case TensorType::float32: case TensorType::int32: elem = 4; break;
        case TensorType::float16: elem = 2; break;
        case TensorType::int64: elem = 8; break;
        case TensorType::uint8: elem = 1; break;
        }
        // For example, a float32 tensor of shape [1,3,3,8] must hold 72 * 4 = 288 bytes. Types not
        // listed in the switch leave `elem` at 0 and skip this test.
        if (elem && d.size() != Model::elementCount(t) * elem) return failWith("tensor data does not match its shape");
    }
    for (int32_t i : m.inputs)
        if (!validIndex(i, nt)) return failWith("graph input index out of range");
    for (int32_t i : m.outputs)
        if (!validIndex(i, nt)) return failWith("graph output index out of range");
    for (const Operator& op : m.operators) {
        // Only operator inputs may be -1, the mark for an omitted operand; graph inputs, graph
        // outputs and operator outputs must name a tensor.
        for (int32_t i : op.inputs)
            if (i != -1 && !validIndex(i, nt)) return failWith("operator input index out of range");
        for (int32_t i : op.outputs)
            if (!validIndex(i, nt)) return failWith("operator output index out of range");
    }
    return m;
}

float halfToFloat(uint16_t h) {
    const int sign = (h >> 15) & 1;
    const int exp = (h >> 10) & 0x1f;
    const int mant = h & 0x3ff;
    float v;
    // Exponent 0 has no implicit leading bit, so the value is mant * 2^-24. Other finite values
    // add that bit (0x400): 0x3C00 has exponent 15 and mantissa 0, giving 1024 * 2^-10 = 1.
    if (exp == 0) v = std::ldexp(float(mant), -24);
    else if (exp == 31) v = mant ? std::nanf("") : INFINITY;
    else v = std::ldexp(float(mant | 0x400), exp - 25);
    return sign ? -v : v;
}

std::vector<float> floatData(const Model& m, int tensor) {
    if (!validIndex(tensor, m.tensors.size())) return {};
    const Tensor& t = m.tensors[size_t(tensor)];
    const auto& d = m.data(tensor);
    const size_t n = Model::elementCount(t);
    std::vector<float> out;
    if (t.type == TensorType::float32 && d.size() == n * 4) {
        out.resize(n);
        std::memcpy(out.data(), d.data(), d.size());
    } else if (t.type == TensorType::float16 && d.size() == n * 2) {
        out.resize(n);
        for (size_t i = 0; i < n; ++i) {
            uint16_t h;
            std::memcpy(&h, d.data() + 2 * i, 2);
            out[i] = halfToFloat(h);
        }
    }
    return out;
}

std::vector<int64_t> intData(const Model& m, int tensor) {
    if (!validIndex(tensor, m.tensors.size())) return {};
    const Tensor& t = m.tensors[size_t(tensor)];
    const auto& d = m.data(tensor);
    const size_t n = Model::elementCount(t);
    std::vector<int64_t> out;
    // Both widths are returned as `int64_t`, so callers can compare axes and sizes without asking
    // how they were stored.
    if (t.type == TensorType::int32 && d.size() == n * 4) {
        for (size_t i = 0; i < n; ++i) {
            int32_t v;
            std::memcpy(&v, d.data() + 4 * i, 4);
            out.push_back(v);
        }
    } else if (t.type == TensorType::int64 && d.size() == n * 8) {
        for (size_t i = 0; i < n; ++i) {
            int64_t v;
            std::memcpy(&v, d.data() + 8 * i, 8);
            out.push_back(v);
        }
    }
    return out;
}

}  // namespace morvane::vision::tflite
