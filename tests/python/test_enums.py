import pytest

import tarvexdemo as tv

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
