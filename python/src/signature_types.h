// Python objects that the module checks or builds itself, under the type
// names that help() and the type stub give them. pybind11 would otherwise
// show a bare "object" or "handle" in the signatures.
#pragma once

#include <pybind11/pybind11.h>

#include <utility>

namespace QuorvanePython {

// Any Python object, shown in signatures as Tag::name.
template <typename Tag>
struct Named {
    pybind11::object value;
};

struct ArrayLikeTag {
    static constexpr auto name = pybind11::detail::const_name("numpy.typing.ArrayLike");
};
struct SamplesTag {
    static constexpr auto name = pybind11::detail::const_name("quorvane.Samples");
};
struct DeviceListTag {
    static constexpr auto name = pybind11::detail::const_name("List[quorvane.DeviceInfo]");
};
struct CalibrationTag {
    static constexpr auto name =
        pybind11::detail::const_name("Dict[str, numpy.ndarray[numpy.float32]]");
};

// An argument converted by the function itself, which raises ValueError
// with the argument's name when it is not an array of numbers.
using ArrayLike = Named<ArrayLikeTag>;
using SamplesObject = Named<SamplesTag>;
using DeviceList = Named<DeviceListTag>;
using CalibrationDict = Named<CalibrationTag>;

}  // namespace QuorvanePython

namespace pybind11::detail {

template <typename Tag>
struct type_caster<QuorvanePython::Named<Tag>> {
    PYBIND11_TYPE_CASTER(QuorvanePython::Named<Tag>, Tag::name);

    bool load(handle src, bool) {
        value.value = reinterpret_borrow<object>(src);
        return true;
    }
    static handle cast(const QuorvanePython::Named<Tag>& src, return_value_policy, handle) {
        return src.value.inc_ref();
    }
};

}  // namespace pybind11::detail
