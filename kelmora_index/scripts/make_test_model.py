#!/usr/bin/python3
"""Writes a tiny BERT-shaped embedding model and its WordPiece tokenizer for tests.

The graph takes input_ids, attention_mask and token_type_ids and returns a
last_hidden_state of width 384, like the real model, so the whole embedding path
(tokenizer, runtime, pooling, normalisation) runs for real in a fraction of the time.
Run with Debian's python3 (python3-onnx, python3-numpy): make_test_model.py --out DIR
"""
import argparse
import hashlib
import json
import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

HIDDEN = 384
WORDS = """the a an of to in and or for is are be with on at by from as it this that
function class struct method return value error file path index search query chunk
embed model vector store root watch change create delete rename parse token string
number list map set tree hash read write open close start stop run test build
http server client request response json yaml config setting user name id key
database sql table row column insert update select cache memory thread lock queue
terminal shell command output input window render draw font color theme agent
""".split()
PIECES = ["##s", "##ed", "##ing", "##er", "##ly", "##es"]
LETTERS = [chr(c) for c in range(ord("a"), ord("z") + 1)] + [str(d) for d in range(10)]
PUNCT = list(".,;:!?()[]{}<>=+-*/_'\"#&|\\@$%^~`")


def vocab():
    tokens = ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"] + WORDS + PIECES + LETTERS
    tokens += ["##" + l for l in LETTERS] + PUNCT
    seen = {}
    for t in tokens:
        seen.setdefault(t, len(seen))
    return seen


def tokenizer_json(v):
    return {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": [],
        "normalizer": {"type": "BertNormalizer", "clean_text": True,
                       "handle_chinese_chars": True, "strip_accents": None, "lowercase": True},
        "pre_tokenizer": {"type": "BertPreTokenizer"},
        "post_processor": {"type": "TemplateProcessing",
                           "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}},
                                      {"Sequence": {"id": "A", "type_id": 0}},
                                      {"SpecialToken": {"id": "[SEP]", "type_id": 0}}]},
        "decoder": {"type": "WordPiece", "prefix": "##", "cleanup": True},
        "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
                  "max_input_chars_per_word": 100, "vocab": v},
    }


def graph(vocab_size):
    rng = np.random.default_rng(20261216)
    f32 = np.float32
    inits = [
        numpy_helper.from_array(rng.normal(0, 1, (vocab_size, HIDDEN)).astype(f32), "word_emb"),
        numpy_helper.from_array(rng.normal(0, 0.1, (2, HIDDEN)).astype(f32), "type_emb"),
        numpy_helper.from_array((rng.normal(0, 1, (HIDDEN, HIDDEN)) / np.sqrt(HIDDEN)).astype(f32), "w1"),
        numpy_helper.from_array(np.zeros(HIDDEN, f32), "b1"),
        numpy_helper.from_array((rng.normal(0, 1, (HIDDEN, HIDDEN)) / np.sqrt(HIDDEN)).astype(f32), "w2"),
        numpy_helper.from_array(np.zeros(HIDDEN, f32), "b2"),
        numpy_helper.from_array(np.array([1], np.int64), "axis1"),
        numpy_helper.from_array(np.array([-1], np.int64), "axis_last"),
    ]
    n = helper.make_node
    nodes = [
        n("Gather", ["word_emb", "input_ids"], ["words"]),
        n("Gather", ["type_emb", "token_type_ids"], ["types"]),
        n("Add", ["words", "types"], ["x"]),
        n("Cast", ["attention_mask"], ["maskf"], to=TensorProto.FLOAT),
        n("Unsqueeze", ["maskf", "axis_last"], ["mask3"]),
        n("Mul", ["x", "mask3"], ["xm"]),
        n("ReduceSum", ["xm", "axis1"], ["sum"], keepdims=1),
        n("ReduceSum", ["mask3", "axis1"], ["count"], keepdims=1),
        n("Div", ["sum", "count"], ["mean"]),
        n("Add", ["x", "mean"], ["h0"]),
        n("MatMul", ["h0", "w1"], ["m1"]),
        n("Add", ["m1", "b1"], ["a1"]),
        n("Tanh", ["a1"], ["h1"]),
        n("MatMul", ["h1", "w2"], ["m2"]),
        n("Add", ["m2", "b2"], ["a2"]),
        n("Tanh", ["a2"], ["t2"]),
        n("Add", ["h1", "t2"], ["last_hidden_state"]),
    ]
    dims = ["batch", "sequence"]
    inputs = [helper.make_tensor_value_info(name, TensorProto.INT64, dims)
              for name in ("input_ids", "attention_mask", "token_type_ids")]
    output = helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT,
                                           dims + [HIDDEN])
    g = helper.make_graph(nodes, "tiny_bert", inputs, [output], inits)
    model = helper.make_model(g, opset_imports=[helper.make_opsetid("", 13)],
                              producer_name="kelmora-test")
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    out = parser.parse_args().out
    os.makedirs(os.path.join(out, "onnx"), exist_ok=True)
    v = vocab()
    files = {
        "tokenizer.json": json.dumps(tokenizer_json(v), indent=1).encode(),
        "config.json": json.dumps({"model_type": "bert", "hidden_size": HIDDEN}).encode(),
        "special_tokens_map.json": json.dumps({"cls_token": "[CLS]", "sep_token": "[SEP]",
                                               "unk_token": "[UNK]", "pad_token": "[PAD]"}).encode(),
        "tokenizer_config.json": json.dumps({"do_lower_case": True,
                                             "model_max_length": 512}).encode(),
        "onnx/model.onnx": graph(len(v)).SerializeToString(),
    }
    sums = []
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        sums.append(f"{hashlib.sha256(data).hexdigest()}  {name}\n")
    with open(os.path.join(out, "SHA256SUMS"), "w") as f:
        f.writelines(sums)


if __name__ == "__main__":
    main()
