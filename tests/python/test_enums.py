import pytest

import tarvexdemo as tv
from support import RaisingNumber

STATUS = [
    ("optimal", 6),
    ("unoptimized", 0),
    ("infeasibleProblem", 2),
    ("infeasibleSolution", 3),
    ("malformed", 1),
    ("bounded", 5),
    ("timeout", 4),
]

AGGREGATORS = [
    ("And", 0), ("Max", 1), ("Mean", 2), ("Min", 3), ("Norm_1", 4),
    ("Average_Absolute_Value", 5), ("Norm_2", 6), ("RMSV", 7), ("Or", 8), ("Product", 9),
    ("Sample_Variance", 10), ("Geometric_Mean", 11), ("STDEV", 12), ("Sum", 13),
    ("Variance", 14), ("ArgMax", 15), ("ArgMin", 16),
]


@pytest.mark.parametrize("enum, table", [("StatusType", STATUS), ("AggregatorType", AGGREGATORS)])
def test_members_in_registration_order_with_their_values(enum, table):
    cls = getattr(tv, enum)
    assert [(name, int(member)) for name, member in cls.__members__.items()] == table


@pytest.mark.parametrize("enum, name", [("StatusType", n) for n, _ in STATUS]
                         + [("AggregatorType", n) for n, _ in AGGREGATORS])
def test_members_are_exported_to_module_scope(enum, name):
    assert getattr(tv, name) is getattr(getattr(tv, enum), name)


def test_status_is_not_arithmetic():
    assert tv.optimal != 6
    assert tv.optimal == tv.StatusType.optimal
    assert tv.optimal != tv.unoptimized
    with pytest.raises(TypeError):
        tv.optimal + 1


def test_members_stay_hashable_and_distinct():
    assert len({tv.optimal, tv.StatusType.optimal, tv.timeout, tv.Norm_2}) == 3
    assert tv.Norm_2 != tv.optimal  # both hold 6


class Own(Exception):
    pass


# Only a failed conversion in the value's __index__ means "not a member's value"; anything else it
# raises reaches the caller unchanged.
@pytest.mark.parametrize("enum", ["StatusType", "AggregatorType"])
@pytest.mark.parametrize("failure, raised", [
    (KeyboardInterrupt(), KeyboardInterrupt),
    (SystemExit(3), SystemExit),
    (MemoryError(), MemoryError),
    (Own("from __index__"), Own),
    (TypeError("not an index"), TypeError),
    (ValueError("no value"), TypeError),
    (OverflowError("too large"), TypeError),
])
def test_an_exception_in_the_value_of_a_constructor_passes_on_unless_a_failed_conversion(enum, failure, raised):
    with pytest.raises(raised) as info:
        getattr(tv, enum)(RaisingNumber(failure))
    if raised is TypeError:
        assert "incompatible constructor arguments" in str(info.value)
    else:
        assert info.value is failure


# StatusType's values are those of an unsigned int, AggregatorType's those of an int.
@pytest.mark.parametrize("enum, table, refused", [
    ("StatusType", STATUS, (-1, 2**32, 2**80, 1.0, "1")),
    ("AggregatorType", AGGREGATORS, (-2**31 - 1, 2**31, 2**80, 1.0, "1")),
])
def test_constructors_take_member_values_and_refuse_others(enum, table, refused):
    cls = getattr(tv, enum)
    for name, value in table:
        assert cls(value) == getattr(cls, name)
    for value in refused:
        # an int beyond 64 bits is refused as every number the module takes is
        with pytest.raises(OverflowError if isinstance(value, int) and value >= 2**63 else TypeError):
            cls(value)
