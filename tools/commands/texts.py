"""What the voices read beside the commands: everyday Mandarin (words and
sentences in tone-numbered pinyin), near misses of the commands, English.

The sentences are split by a fixed rule into a training half and a held-out
half (sentences of the held-out half are never read in training); the
words, the near-miss rules and the sentences that fired before are shared.
"""
import commandset as cs

# Everyday words, one to three syllables; many share syllables with the
# commands (pai, zhao, lu, yin, ping, kai, guan, dian, qian, hou, shi ...).
WORDS = (
    "wo3 ni3 ta1 wo3men5 ni3men5 ta1men5 zan2men5 da4jia1 ma1ma5 ba4ba5 hai2zi5 peng2you5 lao3shi1 si1ji1 "
    "jin1tian1 ming2tian1 zuo2tian1 xian4zai4 gang1cai2 yi3hou4 yi3qian2 zao3shang5 wan3shang5 zhong1wu3 "
    "xia4wu3 zhou1mo4 ma3shang4 yi2hui4r5 "
    "qu4 lai2 kai1 guan1 da3 zou3 ting2 zhuan3 kan4 ting1 shuo1 xiang3 yao4 hui4 neng2 ke3yi3 zhi1dao4 "
    "jue2de5 xi3huan5 zhao3 mai3 chi1 he1 shui4jiao4 gong1zuo4 xue2xi2 wan2r5 deng3 jie1 song4 dai4 fang4 "
    "na2 gei3 bang1 wen4 gao4su5 da3kai1 guan1shang4 guan1men2 kai1men2 kai1che1 ting2che1 jia1you2 "
    "chong1dian4 xi3che1 dao4che1 shang4ban1 xia4ban1 hui2jia1 chu1fa1 dao4da2 "
    "pai1 pai2 pai4 pai2zi5 pai2dui4 an1pai2 pai4chu1suo3 zhao4 zhao3 zhao4pian4 zhao4xiang4 pai1she4 "
    "lu4 lu4kou3 ma3lu4 gong1lu4 lu4shang5 lu4xian4 yi2lu4 lu4yin1 lu4zhi4 ji4lu4 "
    "yin1 yin1yue4 yin1xiang3 sheng1yin1 yin1liang4 yin2hang2 yin2se4 yin1wei4 "
    "ping2 ping2guo3 ping2an1 ping2shi2 shui3ping2 ping2zi5 ping2mu4 ping2ban3 "
    "mu4 mu4tou5 jie2mu4 mu4di4 mu4qian2 "
    "re4 re4shui3 re4nao5 re4qing2 re4men2 tian1re4 "
    "dian3 dian4 dian4hua4 dian4nao3 dian4shi4 dian4ying3 dian4chi2 shang1dian4 fan4dian4 dian3cai4 you3dian3 "
    "qian2 qian2mian4 qian2tian1 qian2bian1 qian2bao1 zhuan4qian2 wang3qian2 "
    "hou4 hou4mian4 hou4tian1 hou4bian1 shi2hou5 zui4hou4 ran2hou4 "
    "xian1 xian4 xian3 xian1sheng5 xian4zai4 xian3de5 fa1xian4 xian4jin1 "
    "shi4 shi2 shi4qing5 shi2jian1 shi4chang3 shi4pin2 ke3shi4 dan4shi4 bu2shi4 xue2xiao4 "
    "kai1 kai1shi3 kai1xin1 kai1hui4 li2kai1 "
    "guan1 guan1yu2 guan1xi5 guan1xin1 guan3 bi3 bi4 bi3jiao4 bi3sai4 bi4xu1 "
    "da4 da3 da3suan4 da3gong1 da3qiu2 da4lu4 da4xue2 "
    "zhua1 zhua1jin3 zhua1zhu4 wo4 yao1 yao2 "
    "che1 qi4che1 huo3che1 gong1jiao1 di4tie3 fei1ji1 ji1chang3 zhan4 hong2deng2 lv4deng2 jiao1tong1 "
    "kong1tiao2 chuang1hu4 men2 zuo4wei4 an1quan2dai4 fang1xiang4pan2 you2men2 sha1che1 "
    "tian1qi4 xia4yu3 xia4xue3 qing2tian1 yin1tian1 feng1 leng3 nuan3huo5 "
    "fan4 cha2 ka1fei1 shui3 mian4bao1 shui3guo3 "
    "hen3 tai4 zhen1 ting3 fei1chang2 yi4dian3 yi2xia4 bu4 mei2 you3 shi4 zai4 de5 le5 ma5 ne5 ba5 a5 "
    "zhe4 na4 na3 shen2me5 zen3me5 wei4shen2me5 duo1shao5 ji3 ge4 zhang1 ci4 tian1 nian2 "
    "yi1 er4 san1 si4 wu3 liu4 qi1 ba1 jiu3 shi2 bai3 qian1 wan4 "
    "hao3 hao3de5 xie4xie5 dui4 dui4bu5qi3 mei2guan1xi5 ke3neng2 yi2ding4 "
    "zhang1 zhang4 zhan4 zhan3 zha2 shao3 zao3 chao3 zhou1 jiao4 ying3 he2ying3 xiang4 xiang1 xiang3 "
    "yue4 yue4dui4 ge1 chang4ge1 ting1ge1 bo1fang4 shou1yin1ji1 guang3bo1 "
    "shou3ji1 dao3hang2 di4tu2 wei4zhi5 mu4biao1 jing3cha2 yi1yuan4 jia1you2zhan4 ting2che1chang3 "
).split()

# Natural sentences of a drive. Those that fired a command before come first
# (shared).
KNOWN_SENTENCES = [
    "wo3 yao4 pai1 yi4 zhang1 he2 ying3",
    "ta1 zai4 pai1 zhao4 pian4",
    "da3 kai1 yin1 yue4",
]
SENTENCES = KNOWN_SENTENCES + [
    "ni3 hao3 jin1 tian1 lu4 shang5 che1 hen3 duo1",
    "qian2 mian4 de5 lu4 kou3 zuo3 zhuan3",
    "wo3 men5 xian1 qu4 jia1 you2 zhan4 jia1 you2",
    "ba3 kong1 tiao2 kai1 da4 yi4 dian3",
    "guan1 shang4 chuang1 hu4 ba5 wai4 mian4 feng1 tai4 da4 le5",
    "ni3 kan4 na4 bian1 you3 ge4 ting2 che1 chang3",
    "wo3 xiang3 ting1 yi4 shou3 ge1",
    "ba3 yin1 liang4 tiao2 xiao3 yi4 dian3",
    "zhe4 zhang1 zhao4 pian4 pai1 de5 zhen1 hao3",
    "ming2 tian1 zao3 shang5 ba1 dian3 chu1 fa1",
    "ni3 zhi1 dao4 qu4 ji1 chang3 zen3 me5 zou3 ma5",
    "hou4 mian4 you3 yi2 liang4 jing3 che1",
    "xian4 zai4 ji3 dian3 le5",
    "wo3 men5 zai4 qian2 mian4 ting2 yi2 xia4",
    "lu4 shang5 xiao3 xin1 yi4 dian3",
    "ta1 shuo1 ta1 mei2 dai4 qian2 bao1",
    "jin1 tian1 tian1 qi4 zhen1 re4",
    "shou3 ji1 kuai4 mei2 dian4 le5 bang1 wo3 chong1 yi2 xia4",
    "dao3 hang2 shuo1 hai2 you3 wu3 gong1 li3",
    "zhe4 tiao2 lu4 wo3 zou3 guo4 hen3 duo1 ci4",
    "ni3 ba3 ping2 guo3 fang4 zai4 hou4 zuo4 le5",
    "wo3 gei3 ni3 pai1 yi4 zhang1 ba5",
    "ta1 zai4 lu4 shang5 lu4 le5 yi2 duan4 shi4 pin2",
    "yin1 yue4 de5 sheng1 yin1 tai4 xiao3 le5",
    "wo3 men5 qu4 fan4 dian4 chi1 fan4 ba5",
    "ni3 ting1 zhe4 ge4 jie2 mu4 hao3 bu4 hao3 ting1",
    "dian4 hua4 xiang3 le5 ni3 jie1 yi2 xia4",
    "qian2 tian1 wo3 qu4 yin2 hang2 qu3 qian2",
    "ta1 xiang3 kai1 yi4 jia1 shang1 dian4",
    "guan1 yu2 zhe4 jian4 shi4 wo3 men5 ming2 tian1 zai4 shuo1",
    "bu4 yao4 pai1 le5 kuai4 zou3 ba5",
    "ni3 yao4 he1 re4 shui3 hai2 shi4 cha2",
    "da4 jia1 dou1 zai4 deng3 ni3",
    "zhe4 ge4 ping2 mu4 you3 dian3 an4",
    "wo3 yao4 qu4 yi1 yuan4 kan4 peng2 you5",
    "xian3 ran2 ta1 bu4 zhi1 dao4 zhe4 jian4 shi4",
    "hou4 tian1 shi4 zhou1 mo4 wo3 men5 qu4 wan2r5",
    "da3 kai1 men2 rang4 ta1 jin4 lai2",
    "guan1 men2 de5 shi2 hou5 xiao3 xin1 shou3",
    "zhua1 jin3 shi2 jian1 wo3 men5 yao4 chi2 dao4 le5",
    "ta1 men5 zai4 pai1 dian4 ying3 ne5",
    "wo3 yao4 lu4 guo4 xue2 xiao4",
    "ni3 zhao3 dao4 ting2 che1 wei4 le5 ma5",
    "xia4 yu3 le5 kai1 man4 yi4 dian3",
    "wo3 de5 xiang4 ji1 pai1 bu4 qing1 chu5",
    "zhe4 li3 bu4 neng2 ting2 che1",
    "ni3 ke3 yi3 bang1 wo3 da3 ge4 dian4 hua4 ma5",
    "qian2 mian4 hong2 deng2 man4 man4 ting2",
    "ta1 zai4 lu4 yin1 shi4 li3 chang4 ge1",
    "kai1 le5 yi4 tian1 che1 hen3 lei4",
    "wo3 yao4 pai1 ge4 shi4 pin2 fa1 gei3 ma1 ma5",
    "ni3 xian1 guan1 bi4 yi2 xia4 shou3 ji1",
    "da3 kai1 ping2 zi5 he1 dian3 shui3",
    "guan1 bi4 kong1 tiao2 ba5 you3 dian3 leng3",
    "xian3 shi4 de5 zi4 tai4 xiao3 le5",
    "da3 kai1 re4 shui3 qi4",
    "guan1 bi4 dian4 shi4",
    "wo3 yao4 pai1 zhang1 zhao4 pian4",
    "zhua1 pai1 le5 yi2 ge4 hao3 jing3 tou2",
    "da3 kai1 lu4 deng1",
    "guan1 bi4 lu4 deng1",
    "xian3 shi4 qian2 mian4 de5 lu4",
    "da3 kai1 hou4 bei4 xiang1",
    "wo3 yao4 lu4 yi2 duan4 yin1 yue4",
]

# For each syllable of the phrases, syllables with another final (and so
# another word to a listener): a command with one of them in place of one of
# its own is a near miss the model must not take for the command. A change
# of initial or tone alone is left out: a listener hears the command.
NEAR = {
    "bi": "ba4 bu4 bei4 bian4 bing4", "da": "dai4 dao3 de2 dou1 dan1", "dian": "dan1 deng1 ding3 duan3 dao4",
    "guan": "gui4 gong1 gai4 guo2 gen1", "hou": "hai2 hua4 he2 hen3 hao3", "kai": "ke3 kan4 kou3 kuai4 kong1",
    "lu": "le5 lou2 lai2 liu4 lan2", "mu": "ma1 men2 mei2 mian4 ming2", "pai": "pao3 pan4 peng2 pu3 pi2",
    "pian": "pao3 pin3 piao4 pan4 peng2", "ping": "pang2 peng2 pin2 pian1 pu4", "qian": "qiang2 qin2 qu4 qi1 qiu2",
    "re": "ran2 rang4 ren2 rou4 ru4", "shi": "shang4 shu1 shou3 sha1 shen2", "wo": "wei4 wan3 wu3 wang4 wen4",
    "xian": "xiang3 xin1 xiao3 xue2 xia4", "xiang": "xian1 xing2 xiao4 xu1 xiong2", "yao": "you3 yang2 ye3 yi1 yu2",
    "yin": "yue4 yan2 ying2 yang2 you3", "zhao": "zhang1 zhan4 zhou1 zhi1 zhe4",
    "zhua": "zhuang4 zhuo1 zha2 zhu4 zhi3",
}
# Near misses that fired commands before.
KNOWN_NEAR = ["wo3 yao4 pai1 zhang1", "guan1 bi4 yin1 yue4", "da3 kai1 yin1 xiang3"]

ENGLISH = [
    "turn left at the next junction and keep to the right lane",
    "the traffic is heavy this morning on the ring road",
    "please remember to buy some milk on the way home",
    "what time does the meeting start tomorrow",
    "the weather will be sunny with a light breeze",
    "call my office and tell them I will be late",
    "there is a petrol station two kilometres ahead",
    "play some music and turn the volume down a little",
    "we should stop for lunch somewhere near the river",
    "the camera is recording the road in front of the car",
    "open the window please it is getting warm in here",
    "how far is it to the airport from here",
    "slow down there is a school on this street",
    "the parking garage closes at midnight",
    "did you remember to charge the phone last night",
    "take the second exit at the roundabout",
    "I think we missed the turning a mile back",
    "my sister is coming to visit next weekend",
    "the bridge is closed so we have to take the long way",
    "could you pass me the sunglasses from the glove box",
    "this song always reminds me of our holiday",
    "we are almost out of fuel",
    "the lights in the tunnel are very bright",
    "let us take a photo at the viewpoint",
    "turn on the radio and find the news",
    "switch off the air conditioning it is cold",
    "show me the rear camera while I reverse",
    "where did you leave the keys",
]


def held_out(index):
    """The fixed split of the sentence lists: every third is held out."""
    return index % 3 == 2


def sentences(split):
    """Sentences of the split ("train" or "held"); those that fired before are in both."""
    own = [s for i, s in enumerate(SENTENCES) if (split == "held") == held_out(i)]
    return sorted(set(own) | set(KNOWN_SENTENCES), key=SENTENCES.index)


def english(split):
    return [s for i, s in enumerate(ENGLISH) if (split == "held") == held_out(i)]


def syllables(text):
    """Pinyin syllables of a text; words of several syllables are split
    (tone digits end each syllable)."""
    out = []
    for word in text.split():
        cur = ""
        for ch in word:
            cur += ch
            if ch.isdigit():
                out.append(cur)
                cur = ""
        if cur:
            out.append(cur)
    return out


def is_command_free(syl):
    """No command phrase (toneless) appears in the syllables."""
    text = " " + " ".join(cs.toneless(s) for s in syl) + " "
    return not any(" " + cs.word_of(p) + " " in text for _, p in cs.PHRASES)


def random_sentence(rng, lo=2, hi=8):
    """A run of everyday words, no command in it."""
    while True:
        n = int(rng.integers(lo, hi + 1))
        syl = syllables(" ".join(rng.choice(WORDS, n)))
        if is_command_free(syl):
            return syl


def partial_command(rng):
    """Everyday words around part of a command phrase (a half, or all but
    one syllable), no command in it."""
    while True:
        phrase = cs.PHRASES[rng.integers(len(cs.PHRASES))][1].split()
        if rng.random() < 0.5:
            part = phrase[:2] if rng.random() < 0.5 else phrase[2:]
        else:
            drop = int(rng.integers(len(phrase)))
            part = phrase[:drop] + phrase[drop + 1:]
        syl = (syllables(" ".join(rng.choice(WORDS, int(rng.integers(0, 3))))) + part +
               syllables(" ".join(rng.choice(WORDS, int(rng.integers(0, 3))))))
        if is_command_free(syl):
            return syl


def near_miss(rng, context=True):
    """A command phrase with one syllable swapped for a close-sounding one
    (sometimes two, sometimes two phrases' halves joined), alone or among
    other words."""
    while True:
        phrase = cs.PHRASES[rng.integers(len(cs.PHRASES))][1].split()
        r = rng.random()
        if r < 0.15:
            other = cs.PHRASES[rng.integers(len(cs.PHRASES))][1].split()
            phrase = phrase[:2] + other[2:]
        else:
            for at in rng.choice(len(phrase), 1 if r < 0.85 else 2, replace=False):
                choices = NEAR[cs.toneless(phrase[at])].split()
                phrase[at] = choices[rng.integers(len(choices))]
        syl = phrase
        if context and rng.random() < 0.5:
            syl = (syllables(" ".join(rng.choice(WORDS, int(rng.integers(0, 3))))) + phrase +
                   syllables(" ".join(rng.choice(WORDS, int(rng.integers(0, 3))))))
        if is_command_free(syl):
            return syl
